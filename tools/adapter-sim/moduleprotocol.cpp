#include "moduleprotocol.h"

#include "faults.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

constexpr int kAtModeSpeed = 38400; // an HC-05 with KEY high at power-up, whatever its UART setting

// The settings AdapterSim::param() names, but BAUD (a number).
QByteArray ModuleState::*fieldOf(const QByteArray &keyword) {
    static const std::pair<const char *, QByteArray ModuleState::*> kFields[] = {
        {"NAME", &ModuleState::name},     {"PIN", &ModuleState::pin},   {"ROLE", &ModuleState::role},
        {"PARITY", &ModuleState::parity}, {"STOP", &ModuleState::stop}, {"ADDRESS", &ModuleState::address}};
    for (const auto &[name, field] : kFields)
        if (keyword == name)
            return field;
    return nullptr;
}

} // namespace

ModuleProtocol::ModuleProtocol(const Faults &faults, OutputQueue &output, Hooks hooks)
    : m_faults(faults), m_output(output), m_hooks(std::move(hooks)) {}

void ModuleProtocol::reset(Variant variant, const QByteArray &address, int baud) {
    m_variant = variant;
    m_state = factoryState(variant, address, baud);
    m_speed = baud;
    m_restartDue = false;
    m_keyHigh = true;
    m_atMode = true;
    m_current.clear();
    m_heard = true;
}

bool ModuleProtocol::inAtMode() const {
    return moduleOf(m_variant) == Module::Hc05 && m_atMode;
}

bool ModuleProtocol::inDataMode() const {
    return moduleOf(m_variant) == Module::Hc05 && !m_atMode;
}

int ModuleProtocol::speed() const {
    return inAtMode() ? kAtModeSpeed : m_speed;
}

void ModuleProtocol::setSpeed(int baud) {
    m_state.baud = baud;
    m_speed = baud;
}

void ModuleProtocol::setWindows(int windowMs, int quietMs) {
    m_window = std::chrono::milliseconds(std::max(1, windowMs));
    m_quiet = std::chrono::milliseconds(std::max(1, quietMs));
}

QByteArray ModuleProtocol::param(const QByteArray &keyword) const {
    if (keyword == "BAUD")
        return QByteArray::number(m_state.baud);
    const auto field = fieldOf(keyword);
    return field ? m_state.*field : QByteArray();
}

void ModuleProtocol::setParam(const QByteArray &keyword, const QByteArray &value) {
    if (keyword == "BAUD" && value.toInt() > 0)
        setSpeed(value.toInt());
    else if (const auto field = fieldOf(keyword))
        m_state.*field = value;
}

void ModuleProtocol::powerCycle() {
    m_current.clear();
    m_heard = true;
    m_restartDue = false;
    m_atMode = m_keyHigh;
    m_speed = m_state.baud;
    // With its default AT+IMME0, an HM-10 in the central role links to its last peripheral on its own.
    if (m_variant == Variant::Hm10 && m_state.role == "M")
        m_hooks.linkUp(Clock::now());
}

void ModuleProtocol::replySent(int baud) {
    if (std::exchange(m_restartDue, false))
        powerCycle();
    else
        m_speed = baud;
}

Clock::time_point ModuleProtocol::due() const {
    if (framingOf(m_variant) == Framing::QuietGap)
        return std::min(m_last + m_quiet, m_first + m_window);
    return m_first + m_window;
}

Clock::time_point ModuleProtocol::tick(Clock::time_point now) {
    if (framingOf(m_variant) == Framing::LineEnd || m_current.isEmpty())
        return Clock::time_point::max();
    if (now < due())
        return due();
    complete(std::exchange(m_current, {}), m_heard, due());
    return Clock::time_point::max();
}

void ModuleProtocol::receive(const char *bytes, qsizetype count, int pcSpeed, Clock::time_point at) {
    // In data mode with no link, what the PC sends goes nowhere (what only the real module can show: whether
    // some firmware answers AT there).
    if (inDataMode())
        return;
    const bool lineEnd = framingOf(m_variant) == Framing::LineEnd;
    for (qsizetype i = 0; i < count; ++i) {
        // A byte after the window (or the quiet gap) starts the next command: the one before is complete.
        if (!lineEnd && !m_current.isEmpty() && at >= due())
            complete(std::exchange(m_current, {}), m_heard, due());
        if (m_current.isEmpty()) {
            m_first = at;
            m_heard = true;
        }
        m_current.append(bytes[i]);
        m_last = at;
        m_heard = m_heard && pcSpeed == speed();
        // Only CR LF ends a command; a CR or an LF alone stays part of it (and makes it one the module
        // does not know). An empty line is no command: the module waits for one.
        if (lineEnd && m_current.endsWith("\r\n")) {
            const QByteArray command = std::exchange(m_current, {}).chopped(2);
            if (!command.isEmpty())
                complete(command, m_heard, at);
        }
    }
}

void ModuleProtocol::complete(const QByteArray &command, bool heard, Clock::time_point at) {
    m_hooks.record(command);
    const Fault fault = m_faults.forKeyword(moduleKeyword(command));
    if (fault == Fault::Silent || !heard)
        return;
    const QByteArray lineEnd = framingOf(m_variant) == Framing::LineEnd ? "\r\n" : "";
    if (fault == Fault::Error) {
        for (Chunk &c : m_faults.replyChunks(refusalOf(m_variant) + lineEnd, Fault::None, 0, at))
            m_output.enqueue(std::move(c));
        return;
    }
    const ModuleOutcome o = evaluateModule(m_variant, m_state, command);
    if (!o.answers)
        return;
    m_state = o.next;
    QByteArray reply = (o.hasValue ? Faults::valueLine(o.first, fault) : o.first) + lineEnd;
    if (!o.second.isEmpty())
        reply += o.second + lineEnd;
    int speedAfter = o.speedNow;
    if (o.restart) {
        m_restartDue = true;
        speedAfter = m_state.baud; // any speed: what follows the reply is the restart
    }
    for (Chunk &c : m_faults.replyChunks(reply, fault, speedAfter, at))
        m_output.enqueue(std::move(c));
}

} // namespace sim
