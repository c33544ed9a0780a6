#pragma once

#include "adaptersim.h"
#include "families.h"
#include "outputqueue.h"

#include <functional>

namespace sim {

class Faults;

// One AT module on the cable: its framing (a CR LF, a window from a command's first byte, or a quiet line),
// its settings as state, its speed, and its replies through the faults in effect. It hears the PC only
// while the PC side's speed is the one it listens at: an HC-05 in AT mode at 38400 only, the others at their
// current speed. It never echoes. Not thread-safe: the simulator's mutex guards it.
class ModuleProtocol {
public:
    struct Hooks {
        std::function<void(const QByteArray &command)> record; // every command as received
        std::function<void(Clock::time_point from)> linkUp;    // the module linked on its own: data mode
    };
    ModuleProtocol(const Faults &faults, OutputQueue &output, Hooks hooks);

    // A fresh module: its factory settings with this address and UART speed, nothing half received.
    void reset(Variant variant, const QByteArray &address, int baud);
    Variant variant() const { return m_variant; }

    // Bytes from the PC side, arrived at `at` while the PC side was set to pcSpeed.
    void receive(const char *bytes, qsizetype count, int pcSpeed, Clock::time_point at);
    // Ends a command without line end whose time is up; when the next one is due (max(): none waits).
    Clock::time_point tick(Clock::time_point now);
    // The last byte of a reply that changes the line went out.
    void replySent(int baud);
    void powerCycle();
    void setWindows(int windowMs, int quietMs);
    void setKeyHigh(bool high) { m_keyHigh = high; } // an HC-05's KEY pin, read at its next power-up

    int speed() const; // the speed it listens at now
    void setSpeed(int baud);
    QByteArray param(const QByteArray &keyword) const;
    void setParam(const QByteArray &keyword, const QByteArray &value);

private:
    bool inAtMode() const;   // an HC-05 that came up with KEY high
    bool inDataMode() const; // an HC-05 that came up with KEY low: no AT commands at all
    Clock::time_point due() const;
    void complete(const QByteArray &command, bool heard, Clock::time_point at);

    const Faults &m_faults;
    OutputQueue &m_output;
    Hooks m_hooks;

    Variant m_variant = Variant::Hc05V2;
    ModuleState m_state;
    int m_speed = 9600;
    bool m_restartDue = false; // a reply that restarts the module is on its way
    bool m_keyHigh = true;     // HC-05: KEY now
    bool m_atMode = true;      // HC-05: KEY at the last power-up

    QByteArray m_current; // the command being received
    bool m_heard = true;  // every byte of it came at the speed the module listens at
    Clock::time_point m_first{};
    Clock::time_point m_last{};
    Clock::duration m_window = std::chrono::milliseconds(1000);
    Clock::duration m_quiet = std::chrono::milliseconds(100);
};

} // namespace sim
