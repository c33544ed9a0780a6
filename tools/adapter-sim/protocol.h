#pragma once

#include "adaptersim.h"
#include "outputqueue.h"

#include <map>
#include <optional>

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

    // Data mode, as a real adapter has it once a remote device connects: from `from` on, every byte the PC
    // side sends goes over the air to the remote device (kept in overTheAir()), and nothing is echoed or
    // answered; what was half received as a command is lost. endDataMode(): commands are taken again.
    void startDataMode(Clock::time_point from);
    void endDataMode();
    bool dataMode(Clock::time_point at) const { return m_dataFrom && at >= *m_dataFrom; }
    const QByteArray &overTheAir() const { return m_air; }
    void clearOverTheAir() { m_air.clear(); }
    // The remote device connects ms after the reply to the next setting of this keyword or command reading
    // exactly so (after the command when it gets no reply); or after the count-th byte received from now
    // (that byte still heard as a command's). The notice goes out then.
    void connectAfterOk(const QByteArray &keyword, int ms, const QByteArray &notice);
    void connectAtByte(qint64 count, const QByteArray &notice);

    const QList<QByteArray> &commands() const { return m_commands; }
    void record(const QByteArray &command) { m_commands.append(command); } // another dialect's command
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
    void connectIfDue(const QByteArray &command, Clock::time_point at);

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

    std::optional<Clock::time_point> m_dataFrom; // data mode: bytes that arrive from then on go over the air
    QByteArray m_air;                            // what went over the air
    QByteArray m_connectKeyword;                 // connectAfterOk(): armed while not empty
    int m_connectMs = 0;
    QByteArray m_connectNotice;
    qint64 m_connectBytes = 0; // connectAtByte(): bytes still to hear before the connect; 0: not armed
};

} // namespace sim
