/*
 * Opens a pseudo-terminal pair, sets it raw, and owns both descriptors until close(). Speed and
 * unread bytes are read from the slave end, the one the PC side opens by its path.
 */
#include "pseudoterminal.h"

#include "rates.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Keeps the descriptors out of programs started with exec, where a leftover copy would hold the
// terminal open after close().
void setCloexec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

PseudoTerminal::PseudoTerminal() {
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));

    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0 && ::ttyname_r(m_slave, name, sizeof name) != 0) {
        // The destructor does not run when a constructor throws, so the descriptors are released
        // here.
        close();
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    m_path = QString::fromLocal8Bit(name);

    // Raw at the adapter's own speed, so a PC side that does not touch the settings still gets answers.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(m_slave, TCSANOW, &tio);

    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    setCloexec(m_master);
    setCloexec(m_slave);
}

PseudoTerminal::~PseudoTerminal() {
    close();
}

int PseudoTerminal::pcSpeed() const {
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
        return 0;
    return adapterRateOf(::cfgetospeed(&tio));
}

bool PseudoTerminal::pcHasUnread() const {
    int pending = 0;
    return m_slave >= 0 && ::ioctl(m_slave, FIONREAD, &pending) == 0 && pending > 0;
}

void PseudoTerminal::close() {
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    // Lets the destructor follow an earlier close() without closing a number that has since been
    // reused.
    m_master = -1;
    m_slave = -1;
}

} // namespace sim
