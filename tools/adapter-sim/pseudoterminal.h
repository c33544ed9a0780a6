#pragma once

#include <QString>

namespace sim {

// The adapter's end of a raw pseudo-terminal. The PC side opens devicePath() as it would a serial port. The
// simulator holds the PC side open as well: reading the master then never fails for want of a reader while
// the tool reopens the port, and the speed the tool sets can be read back from it.
//
// Not thread-safe: the simulator's mutex guards it.
class PseudoTerminal {
public:
    PseudoTerminal(); // raw, at the adapter's starting speed; throws std::runtime_error on failure
    ~PseudoTerminal();

    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    QString devicePath() const { return m_path; } // stays the same after close()
    int master() const { return m_master; }       // non-blocking; -1 once closed
    bool isOpen() const { return m_master >= 0; }

    int pcSpeed() const;      // the speed the PC side set, 0 when it is not an adapter rate or closed
    bool pcHasUnread() const; // bytes written to the PC side that it has not read yet
    void close();             // the device vanishes: the PC side sees a hang-up

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

} // namespace sim
