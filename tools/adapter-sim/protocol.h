#pragma once

#include "adaptersim.h"
#include "outputqueue.h"

#include <map>

namespace sim {

class Faults;

// The adapter's command protocol, with its thirteen parameters, its echo and its own serial speed as state.
// Commands are gathered from the PC side's bytes; each is echoed while echo is on, answered only while the
// PC side's speed matches the adapter's, and its reply goes out through the faults in effect.
// Not thread-safe: the simulator's mutex guards it.
class Protocol {
public:
    Protocol(const Faults &faults, OutputQueue &output);

    // Bytes from the PC side, arrived at `at` while the PC side was set to pcSpeed.
    void receive(const char *bytes, qsizetype count, int pcSpeed, Clock::time_point at);

    // A fresh adapter: the factory parameters with this address, echo on, this speed, nothing half received.
    // The commands received so far stay on record.
    void reset(const QByteArray &address, int baud);

    void setSpeed(int baud);
    int speed() const { return m_speed; }
    QByteArray param(const QByteArray &keyword) const;
    void setParam(const QByteArray &keyword, const QByteArray &value); // BAUD sets the speed
    bool echo() const { return m_echo; }
    void setAnswerAt(AdapterSim::AnswerAt mode) { m_answerAt = mode; }
    void setEchoStays(bool stays) { m_echoStays = stays; }

    void changeAfter(const QByteArray &command, const QByteArray &keyword, const QByteArray &value) {
        m_changes.emplace(command, std::pair{keyword, value});
    }

    const QList<QByteArray> &commands() const { return m_commands; }
    QList<QByteArray> takeCommands();
    void clearCommands() { m_commands.clear(); }

private:
    // What a command would do if the adapter accepts it; applied only when no fault suppresses it.
    struct Outcome {
        bool error = false;
        bool hasValue = false;
        QByteArray value;
        QByteArray setKey;
        QByteArray setValue;
        int echoTo = -1;
        int newSpeed = 0;
    };

    Outcome evaluate(const QByteArray &command) const;
    QByteArray display(const QByteArray &key) const;
    void complete(const QByteArray &command, char terminator, bool gateOpen, Clock::time_point at);
    void reply(const QByteArray &bytes, Fault fault, int speedAfter, Clock::time_point at);

    const Faults &m_faults;
    OutputQueue &m_output;

    int m_speed = 19200;
    std::map<QByteArray, QByteArray> m_params;
    bool m_echo = true;
    AdapterSim::AnswerAt m_answerAt = AdapterSim::AnswerAt::Cr;
    bool m_echoStays = false; // "ECHO=N" is answered OK, but the echo goes on

    std::multimap<QByteArray, std::pair<QByteArray, QByteArray>> m_changes; // see changeAfter()
    QList<QByteArray> m_commands;
    QByteArray m_current;      // the command being received
    QByteArray m_pendingEcho;  // echo held back while the command might be one that must stay silent
    bool m_lastSilent = false; // swallow the echo of the line end that trails a silent command
};

} // namespace sim
