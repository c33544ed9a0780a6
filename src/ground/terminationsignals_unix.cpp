// SIGTERM, SIGINT and SIGHUP. The handler only writes the signal number into a socket pair; a notifier reads
// it in the event loop and restores the default action, so a second signal ends the program at once.

#include "terminationsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pair[2] = {-1, -1}; // [0] written by the handler, [1] read in the event loop

void restoreDefault(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

extern "C" void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pair[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

struct TerminationSignals::Hook {
    QSocketNotifier *notifier = nullptr;
};

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent), m_hook(std::make_unique<Hook>()) {
    if (g_pair[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pair) != 0)
        return;
    m_hook->notifier = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, this);
    connect(m_hook->notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(g_pair[1], &byte, 1) != 1)
            return;
        const int signalNumber = byte;
        // A second signal while the orderly end runs ends the program the ordinary way.
        restoreDefault(signalNumber);
        emit terminationRequested(signalNumber);
    });
    for (int signalNumber : kSignals) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!m_hook->notifier)
        return;
    for (int signalNumber : kSignals)
        restoreDefault(signalNumber);
    delete m_hook->notifier;
    ::close(g_pair[0]);
    ::close(g_pair[1]);
    g_pair[0] = g_pair[1] = -1;
}
