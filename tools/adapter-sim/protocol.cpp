/*
 * Turns the PC side's bytes into commands, answers them from a map of parameters, and queues echo
 * and replies in the order they must appear. receive() splits the stream at CR or LF and hands
 * each command to complete(), which has evaluate() work out the effect without changing state,
 * then applies it and sends the reply through the faults. A PC side at another speed gets its
 * commands recorded but neither obeyed nor answered. In data mode the bytes bypass all this and
 * collect in m_air.
 */
#include "protocol.h"

#include "faults.h"
#include "rates.h"

#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// Switch parameters hold "Y"/"N"; FLOW is reported differently from the others.
bool isSwitchKey(const QByteArray &key) {
    return key == "AUTO" || key == "DETECT" || key == "DIP" || key == "RECONNECT" || key == "DISCOVER" ||
           key == "FLOW";
}

// "NAME=CAB" gives "NAME"; a command without '=' such as "AT" is its own keyword.
QByteArray keywordOf(const QByteArray &command) {
    const qsizetype eq = command.indexOf('=');
    return eq < 0 ? command : command.left(eq);
}

// The values a set command may carry, for every parameter but BAUD (a rate) and ADDRESS (read-only).
bool isValidSetting(const QByteArray &key, const QByteArray &val) {
    if (isSwitchKey(key))
        return val == "Y" || val == "N";
    // Any text will do, the empty one included: "NAME=" clears the name.
    if (key == "NAME" || key == "PIN")
        return true;
    if (key == "ROLE")
        return val == "M" || val == "S";
    if (key == "PARITY")
        return val == "N" || val == "O" || val == "E";
    if (key == "STOP")
        return val == "1" || val == "2";
    return false;
}

std::map<QByteArray, QByteArray> factoryParams(const QByteArray &address) {
    return {
        {"AUTO", "N"},           {"DETECT", "N"},      {"DIP", "Y"},
        {"RECONNECT", "Y"},      {"DISCOVER", "Y"},    {"FLOW", "N"},
        {"NAME", "Quillor-SIM"}, {"ADDRESS", address}, {"PIN", "1234"},
        {"ROLE", "S"},           {"BAUD", "19200"},    {"PARITY", "N"},
        {"STOP", "1"},
    };
}

} // namespace

Protocol::Protocol(const Faults &faults, OutputQueue &output)
    : m_faults(faults), m_output(output), m_params(factoryParams(AdapterSim::kFactoryAddress)) {}

void Protocol::reset(const QByteArray &address, int baud) {
    m_params = factoryParams(address);
    m_dataFrom.reset();
    m_connectKeyword.clear();
    m_connectBytes = 0;
    // Must come after the factory parameters, whose BAUD of 19200 it overwrites.
    setSpeed(baud);
    m_echo = true;
    m_current.clear();
    m_pendingEcho.clear();
    m_lastSilent = false;
}

// The speed is held twice, as a number to compare with the PC side's and as the text that "BAUD=?"
// reports; changing it here keeps the two in step.
void Protocol::setSpeed(int baud) {
    m_speed = baud;
    m_params["BAUD"] = QByteArray::number(baud);
}

QByteArray Protocol::param(const QByteArray &keyword) const {
    auto it = m_params.find(keyword);
    return it != m_params.end() ? it->second : QByteArray();
}

// Skips the checks that a command from the PC side goes through: any value is stored, and a new
// keyword becomes one that evaluate() knows. Only BAUD is examined, and text that is not a
// positive number leaves the speed as it was.
void Protocol::setParam(const QByteArray &keyword, const QByteArray &value) {
    if (keyword == "BAUD") {
        bool ok = false;
        const int baud = value.toInt(&ok);
        if (ok && baud > 0)
            setSpeed(baud);
        return;
    }
    m_params[keyword] = value;
}

// `from` may lie ahead; until then dataMode() is false and bytes are still taken as commands.
void Protocol::startDataMode(Clock::time_point from) {
    m_dataFrom = from;
    m_current.clear();
    m_pendingEcho.clear();
    m_lastSilent = false;
}

void Protocol::endDataMode() {
    m_dataFrom.reset();
}

void Protocol::connectAfterOk(const QByteArray &keyword, int ms, const QByteArray &notice) {
    m_connectKeyword = keyword;
    m_connectMs = std::max(0, ms);
    m_connectNotice = notice;
}

// A count of zero or less disarms. The notice is shared with connectAfterOk(), so the later of the
// two calls sets the text for both.
void Protocol::connectAtByte(qint64 count, const QByteArray &notice) {
    m_connectBytes = std::max<qint64>(0, count);
    m_connectNotice = notice;
}

QList<QByteArray> Protocol::takeCommands() {
    return std::exchange(m_commands, {});
}

QByteArray Protocol::display(const QByteArray &key) const {
    // at() throws for an unknown key, so the caller has to look the key up first, as evaluate()
    // does.
    const QByteArray v = m_params.at(key);
    if (key == "FLOW")
        return v == "Y" ? "Yes" : "No";
    if (isSwitchKey(key))
        return v == "Y" ? "Enable" : "Disable";
    if (key == "ROLE")
        return v == "M" ? "Master" : "Slave";
    if (key == "PARITY")
        return v == "O" ? "Odd" : v == "E" ? "Even" : "None";
    if (key == "STOP")
        return v == "2" ? "Stop bit is Two" : "Stop bit is One";
    return v;
}

Protocol::Outcome Protocol::evaluate(const QByteArray &cmd) const {
    Outcome o;
    if (cmd == "AT")
        return o;
    const qsizetype eq = cmd.indexOf('=');
    if (eq < 0) {
        o.error = true;
        return o;
    }
    const QByteArray key = cmd.left(eq);
    const QByteArray val = cmd.mid(eq + 1);
    // Handled before the lookup because ECHO is not in the parameter map. It has no query either:
    // "ECHO=?" is an error.
    if (key == "ECHO") {
        if (val == "Y" || val == "N")
            o.echoTo = val == "Y" ? 1 : 0;
        else
            o.error = true;
        return o;
    }
    if (m_params.find(key) == m_params.end()) {
        o.error = true;
        return o;
    }
    // Tested before the values are checked, so a lone "?" is a query for every parameter and can
    // never be set as a name or PIN.
    if (val == "?") {
        o.hasValue = true;
        o.value = display(key);
        return o;
    }
    if (key == "BAUD") {
        bool ok = false;
        const int baud = val.toInt(&ok);
        // Only the canonical digits: "019200" or "+19200" are not rates the adapter knows.
        o.error = !(ok && isAdapterRate(baud) && QByteArray::number(baud) == val);
        // The speed is not changed here. It travels with the reply as speedAfter, and the queue
        // reports it after the last byte, so that the "OK" still goes out at the old speed.
        o.newSpeed = o.error ? 0 : baud;
        return o;
    }
    if (!isValidSetting(key, val)) {
        o.error = true;
        return o;
    }
    o.setKey = key;
    o.setValue = val;
    return o;
}

void Protocol::reply(const QByteArray &bytes, Fault fault, int speedAfter, Clock::time_point at) {
    for (Chunk &c : m_faults.replyChunks(bytes, fault, speedAfter, at))
        m_output.enqueue(std::move(c));
}

void Protocol::complete(const QByteArray &cmd, char terminator, bool gateOpen, Clock::time_point at) {
    // Recorded before the fault and speed checks, so unanswered commands are on record too.
    m_commands.append(cmd);
    // What changes after this command does so once its reply is queued, whatever the reply.
    // The remote device connects behind the reply (after the command itself when it gets none).
    const auto connect = qScopeGuard([this, cmd, at] { connectIfDue(cmd, at); });
    // Guards run in reverse order on every return path: these changes first, then the connect.
    // Entries for the same command apply in the order they were added, so the last one for a
    // keyword wins.
    const auto change = qScopeGuard([this, cmd] {
        const auto [first, last] = m_changes.equal_range(cmd);
        for (auto it = first; it != last; ++it) {
            if (it->second.first == "ECHO")
                m_echo = it->second.second == "Y";
            else
                setParam(it->second.first, it->second.second);
        }
        // Each change works once; the same command sent again triggers nothing.
        m_changes.erase(first, last);
    });
    const Fault fault = m_faults.forKeyword(keywordOf(cmd));
    if (fault == Fault::Silent) {
        m_pendingEcho.clear();
        m_lastSilent = true;
        return;
    }
    m_lastSilent = false;
    if (!gateOpen) {
        m_pendingEcho.clear();
        return;
    }
    const bool echoWasOn = m_echo;
    if (echoWasOn) {
        m_pendingEcho.append(terminator);
        // Queued before the reply, so the echoed line end precedes the answer.
        m_output.enqueuePlain(m_pendingEcho);
    }
    m_pendingEcho.clear();

    const Outcome o = evaluate(cmd);
    // For "AT" ended by CR with echo on, the echo is "AT\r" and the reply "\r\nOK\r\n"; with echo
    // off it is just "OK\r\n".
    QByteArray bytes =
        echoWasOn && m_answerAt == AdapterSim::AnswerAt::Cr ? QByteArray("\r\n") : QByteArray();
    if (o.error || fault == Fault::Error) {
        bytes += "ERROR\r\n";
        // The Error fault is already spent in the text, so it is passed on as None, while other
        // faults still act on a genuine error. The speed of 0 means a refused BAUD switches
        // nothing.
        reply(bytes, fault == Fault::Error ? Fault::None : fault, 0, at);
        return;
    }
    if (!o.setKey.isEmpty())
        m_params[o.setKey] = o.setValue;
    if (o.echoTo >= 0)
        m_echo = o.echoTo == 1 || m_echoStays;
    if (o.hasValue)
        bytes += Faults::valueLine(o.value, fault) + "\r\n";
    bytes += "OK\r\n";
    reply(bytes, fault, o.newSpeed, at);
}

void Protocol::connectIfDue(const QByteArray &cmd, Clock::time_point at) {
    // "NAME" is a setting of NAME ("NAME=CAB-17"), never its query; "NAME=?" is the query.
    const bool due = !m_connectKeyword.isEmpty() &&
                     (cmd == m_connectKeyword || (keywordOf(cmd) == m_connectKeyword && !cmd.endsWith("=?")));
    if (!due)
        return;
    // Disarmed before the notice goes out, so the connect happens once.
    m_connectKeyword.clear();
    const Clock::time_point from = at + std::chrono::milliseconds(m_connectMs);
    Chunk notice;
    notice.data = m_connectNotice;
    // The delay counts from the command's arrival; the queue's order keeps the notice behind the
    // reply even if that is held up.
    notice.notBefore = from;
    m_output.enqueue(std::move(notice));
    startDataMode(from);
}

void Protocol::receive(const char *bytes, qsizetype count, int pcSpeed, Clock::time_point at) {
    // Decided once for the whole batch, so a speed change made by one of its commands counts from
    // the next call.
    const bool gateOpen = pcSpeed == m_speed;
    for (qsizetype i = 0; i < count; ++i) {
        const char b = bytes[i];
        // Asked for each byte, since a command or a byte count earlier in the batch may have
        // started data mode.
        if (dataMode(at)) {
            m_air.append(b);
            continue;
        }
        // The byte is heard as a command's, and the connect follows it at once.
        const auto connectAfter = qScopeGuard([this, at] {
            // With a count of 3, "AT\rAT\r" has its first command answered, then the notice is
            // queued and the second "AT\r" goes over the air.
            if (m_connectBytes > 0 && --m_connectBytes == 0) {
                m_output.enqueuePlain(m_connectNotice);
                startDataMode(at);
            }
        });
        if (b == '\n' || b == '\r') {
            if (m_current.isEmpty()) {
                // The second half of the tool's LF CR line end; echo it like any byte unless it trails a
                // command the adapter is pretending not to have heard.
                if (gateOpen && m_echo && !m_lastSilent && m_faults.forKeyword(QByteArray()) != Fault::Silent)
                    m_output.enqueuePlain(QByteArray(1, b));
                // Swallows a single line end only; a further one is echoed again.
                m_lastSilent = false;
                continue;
            }
            complete(std::exchange(m_current, {}), b, gateOpen, at);
            continue;
        }
        m_current.append(b);
        if (gateOpen && m_echo) {
            m_pendingEcho.append(b);
            // The echo piles up while the text so far could still become a silent command. Once it
            // cannot, all of it goes out together; otherwise complete() sends or drops the rest.
            if (!m_faults.mightBeSilent(m_current)) {
                m_output.enqueuePlain(m_pendingEcho);
                m_pendingEcho.clear();
            }
        }
    }
}

} // namespace sim
