/*
 * Turns parameter values into the ordered actions of a write, and answers small questions about
 * reads: which keys, where to pause, why one failed. WriteSequence is a state machine that its
 * caller drives. Each next() hands out one action, working through two stages, first the settings
 * sent without asking and then the changed serial ones. One step yields several actions, so next()
 * returns the first and parks the rest in m_pending, which it drains before looking for another
 * step. answer() adds to the same queue and must come between an Ask and the following next().
 */
#include "parametersequence.h"

#include "portstatus.h"

namespace {

// Leaves command empty and step and total at 0; queue() fills in the two numbers afterwards.
WriteAction action(WriteAction::Kind kind, Key key) {
    WriteAction a;
    a.kind = kind;
    a.key = key;
    return a;
}

QByteArray yesNo(const char *keyword, bool on) {
    return QByteArray(keyword) + (on ? "=Y" : "=N");
}

// The switches, name, PIN and role go out in this order, not in the order of a read.
constexpr Key kEveryTime[] = {Key::Auto,      Key::Detect, Key::Dip, Key::Discover,
                              Key::Reconnect, Key::Name,   Key::Pin, Key::Role};
// This is also the order of the questions, and answer() looks up the asked key here by position.
constexpr Key kSerial[] = {Key::Baud, Key::Parity, Key::Stop, Key::Flow};

} // namespace

QList<Key> everyKey() {
    QList<Key> every;
    for (const Parameter &p : kVocabulary)
        every << p.key;
    return every;
}

bool readPausesAfter(Key key, const QList<Key> &keys) {
    // The starting value matters only when keys is empty; the last key is then Address.
    Key last = Key::Address;
    // The last key is the one latest in the vocabulary, whatever order the caller's list has.
    for (const Parameter &p : kVocabulary) {
        if (keys.contains(p.key))
            last = p.key;
    }
    return key != Key::Pin && key != last;
}

QString notReadReason(Key key) {
    return QStringLiteral("not read from this adapter: no OK to ") +
           QString::fromLatin1(queryCommand(parameter(key)));
}

void remember(RememberedSettings &remembered, Key key, const ControlValue &value) {
    switch (key) {
    case Key::Baud:
        remembered.speed = value.index;
        break;
    case Key::Parity:
        remembered.parity = value.index;
        break;
    case Key::Stop:
        remembered.stopBits = value.index;
        break;
    case Key::Flow:
        remembered.flowControl = value.checked;
        break;
    // Other keys have no remembered value, so a caller may pass every key it reads without sorting
    // them first.
    default:
        break;
    }
}

QByteArray setCommand(Key key, const ControlValue &v) {
    switch (key) {
    case Key::Auto:
    case Key::Detect:
    case Key::Dip:
    case Key::Discover:
    case Key::Reconnect:
    case Key::Flow:
        return yesNo(parameter(key).keyword, v.checked);
    case Key::Name:
    // An empty text still gives a command, such as "NAME=", so an empty result never stands for an
    // empty name or PIN.
    case Key::Pin:
        return QByteArray(parameter(key).keyword) + '=' + v.text;
    case Key::Role:
        return v.index == 0 ? "ROLE=M" : "ROLE=S";
    case Key::Baud:
        if (v.index >= 0 && v.index < static_cast<int>(kSpeedRates.size()))
            return QByteArray("BAUD=") + kSpeedRates[static_cast<size_t>(v.index)];
        return {};
    case Key::Parity:
        // The position picks one letter: 0 gives N, 1 gives O and 2 gives E, so position 1 becomes
        // "PARITY=O". The range check keeps -1, a list without a selection, from indexing the
        // literal.
        if (v.index >= 0 && v.index <= 2)
            return QByteArray("PARITY=") + "NOE"[v.index];
        return {};
    case Key::Stop:
        if (v.index >= 0 && v.index < static_cast<int>(kStopBitWords.size()))
            return QByteArray("STOP=") + kStopBitWords[static_cast<size_t>(v.index)];
        return {};
    case Key::Address:
        break;
    }
    return {};
}

bool serialSettingChanged(const ParamValues &targets, const RememberedSettings &remembered, Key key) {
    if (!targets.has(key))
        return false;
    const ControlValue v = targets.value(key);
    switch (key) {
    // A list position below 0 means nothing is selected and counts as unchanged. With a remembered
    // speed of 3, a target of 3 or -1 gives false and 5 gives true.
    case Key::Baud:
        return v.index >= 0 && v.index != remembered.speed;
    case Key::Parity:
        return v.index >= 0 && v.index != remembered.parity;
    case Key::Stop:
        return v.index >= 0 && v.index != remembered.stopBits;
    // A tick has no unselected state, so any difference counts as a change.
    case Key::Flow:
        return v.checked != remembered.flowControl;
    default:
        return false;
    }
}

QList<Key> settingsOrder(const QList<Key> &keys) {
    static constexpr Key kOrder[] = {Key::Auto,      Key::Detect, Key::Dip,  Key::Discover,
                                     Key::Reconnect, Key::Name,   Key::Pin,  Key::Role,
                                     Key::Parity,    Key::Stop,   Key::Flow, Key::Baud};
    QList<Key> out;
    // Walking the fixed order drops duplicates and the address: Baud, Address, Name comes out as
    // Name, Baud.
    for (Key key : kOrder) {
        if (keys.contains(key))
            out << key;
    }
    return out;
}

WriteSequence::WriteSequence(const ParamValues &targets, const RememberedSettings &remembered)
    : m_targets(targets), m_remembered(remembered) {
    // Each test adds 0 or 1. next() applies the same tests to the same copied values, so its step
    // count ends exactly at this total.
    for (Key key : kEveryTime)
        m_total += targets.has(key);
    for (Key key : kSerial)
        m_total += serialSettingChanged(targets, remembered, key);
}

// Stamps the action with the current step and total; it does not touch m_pending, so callers
// append or return the result themselves.
WriteAction WriteSequence::queue(WriteAction first) {
    first.step = m_step;
    first.total = m_total;
    return first;
}

WriteAction WriteSequence::next() {
    // Parked actions go first, so a step is handed out completely before the next one is chosen.
    if (!m_pending.isEmpty())
        return m_pending.takeFirst();
    const auto sendAction = [this](Key key) {
        return WriteAction{
            WriteAction::Kind::Send, key, setCommand(key, m_targets.value(key)), m_step, m_total, {}};
    };
    if (m_stage == Stage::EveryTime) {
        while (m_position < static_cast<qsizetype>(std::size(kEveryTime))) {
            const Key key = kEveryTime[m_position++];
            if (!m_targets.has(key))
                continue;
            // Counted before the actions are built, since each copies m_step. With only AUTO and
            // NAME held, the calls give Step 1 of 2, Send, Pause, Step 2 of 2, Send, Pause, End.
            ++m_step;
            const WriteAction send = sendAction(key);
            if (!send.command.isEmpty())
                m_pending << send;
            m_pending << WriteAction{WriteAction::Kind::Pause, key, {}, m_step, m_total, {}};
            return queue(action(WriteAction::Kind::Step, key));
        }
        // The position restarts because it now indexes kSerial instead of kEveryTime.
        m_stage = Stage::Serial;
        m_position = 0;
    }
    if (m_stage == Stage::Serial) {
        while (m_position < static_cast<qsizetype>(std::size(kSerial))) {
            const Key key = kSerial[m_position++];
            if (!serialSettingChanged(m_targets, m_remembered, key))
                continue;
            ++m_step;
            // Only the question is parked here. Whether a command follows depends on answer(),
            // which appends it after the Ask has been taken out.
            m_pending << queue(action(WriteAction::Kind::Ask, key));
            return queue(action(WriteAction::Kind::Step, key));
        }
        m_stage = Stage::Done;
    }
    // Further calls keep returning End; its key is only a filler.
    return queue(action(WriteAction::Kind::End, Key::Auto));
}

// A confirmed speed is sent, paused after and closes the port; one refused is simply not sent. Parity, stop
// bits and flow control each pause after the reply, Yes and No alike.
void WriteSequence::answer(bool yes) {
    // next() has already moved past the asked key, hence the minus one. Without a preceding Ask
    // the position would not belong to a question.
    const Key key = kSerial[m_position - 1];
    const QByteArray command = setCommand(key, m_targets.value(key));
    const auto pause = WriteAction{WriteAction::Kind::Pause, key, {}, m_step, m_total, {}};
    if (yes && !command.isEmpty())
        m_pending << WriteAction{WriteAction::Kind::Send, key, command, m_step, m_total, {}};
    if (key == Key::Baud) {
        if (yes)
            m_pending << pause << WriteAction{WriteAction::Kind::ClosePort, key, {}, m_step, m_total, {}};
    } else {
        m_pending << pause;
    }
}
