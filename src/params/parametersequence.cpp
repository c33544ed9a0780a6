#include "parametersequence.h"

#include "portstatus.h"

namespace {

Secrecy secrecyOf(Key key) {
    return key == Key::Pin ? Secrecy::Secret : Secrecy::Plain;
}

QByteArray yesNo(const char *keyword, bool on) {
    return QByteArray(keyword) + (on ? "=Y" : "=N");
}

} // namespace

QString notReadReason(Key key) {
    return QStringLiteral("not read from this adapter: no OK to ") +
           QString::fromLatin1(queryCommand(parameter(key)));
}

void forgetReadValues(ParamForm &form) {
    for (const Parameter &p : kVocabulary) {
        if (form.known(p.key) == Known::Read)
            form.setUnknown(p.key, QStringLiteral("not read from this adapter: read before the port opened "
                                                  "again"));
    }
}

QList<Key> everyKey() {
    QList<Key> every;
    for (const Parameter &p : kVocabulary)
        every << p.key;
    return every;
}

QList<Key> readParameters(ParamHost &host, RememberedSettings &remembered, const QList<Key> &keys) {
    ParamForm &form = host.form();
    QList<Key> notRead;
    int step = 0;
    int total = 0;
    Key last = Key::Address;
    for (const Parameter &p : kVocabulary) {
        if (keys.contains(p.key)) {
            ++total;
            last = p.key;
        }
    }
    for (const Parameter &p : kVocabulary) {
        if (!keys.contains(p.key))
            continue;
        if (host.sequenceStopped()) {
            // A read decides again what is known: what it never asked is not known from this adapter.
            form.setUnknown(p.key, notReadReason(p.key));
            notRead << p.key;
            continue;
        }
        host.stepStarted(ParamDirection::Read, ++step, total, p.keyword);
        const Reply reply = host.SendCommand(queryCommand(p), secrecyOf(p.key));
        if (reply.end == ReplyEnd::Ok && !host.sequenceStopped()) {
            form.setValue(p.key, applyRule(p.rule, reply.text, form.value(p.key)), Known::Read);
        } else {
            form.setUnknown(p.key, notReadReason(p.key));
            notRead << p.key;
        }
        switch (p.key) {
        case Key::Baud:
            remembered.nOldBaud = form.value(Key::Baud).index;
            break;
        case Key::Parity:
            remembered.nOldParity = form.value(Key::Parity).index;
            break;
        case Key::Stop:
            remembered.nOldStopBit = form.value(Key::Stop).index;
            break;
        case Key::Flow:
            remembered.nOldFlow = form.value(Key::Flow).checked;
            break;
        default:
            break;
        }
        if (p.key != Key::Pin && p.key != last && !host.sequenceStopped())
            host.pause();
    }
    return notRead;
}

QByteArray setCommand(const ParamForm &form, Key key) {
    const ControlValue v = form.value(key);
    switch (key) {
    case Key::Auto:
    case Key::Detect:
    case Key::Dip:
    case Key::Discover:
    case Key::Reconnect:
    case Key::Flow:
        return yesNo(parameter(key).keyword, v.checked);
    case Key::Name:
    case Key::Pin:
        return QByteArray(parameter(key).keyword) + '=' + form.commandText(key);
    case Key::Role:
        return v.index == 0 ? "ROLE=M" : "ROLE=S";
    case Key::Baud:
        if (v.index >= 0 && v.index < static_cast<int>(kSpeedRates.size()))
            return QByteArray("BAUD=") + kSpeedRates[static_cast<size_t>(v.index)];
        return {};
    case Key::Parity:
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

bool serialSettingChanged(const ParamForm &form, const RememberedSettings &remembered, Key key) {
    if (!form.isKnown(key))
        return false;
    const ControlValue v = form.value(key);
    switch (key) {
    case Key::Baud:
        return v.index >= 0 && v.index != remembered.nOldBaud;
    case Key::Parity:
        return v.index >= 0 && v.index != remembered.nOldParity;
    case Key::Stop:
        return v.index >= 0 && v.index != remembered.nOldStopBit;
    case Key::Flow:
        return v.checked != remembered.nOldFlow;
    default:
        return false;
    }
}

int writeParameters(ParamHost &host, const RememberedSettings &remembered) {
    const ParamForm &form = host.form();
    // The switches go out in this order, not in the order of a read.
    static constexpr Key kEveryTime[] = {Key::Auto,      Key::Detect, Key::Dip, Key::Discover,
                                         Key::Reconnect, Key::Name,   Key::Pin, Key::Role};
    static constexpr Key kSerial[] = {Key::Baud, Key::Parity, Key::Stop, Key::Flow};
    int total = 0;
    for (Key key : kEveryTime)
        total += form.isKnown(key);
    for (Key key : kSerial)
        total += serialSettingChanged(form, remembered, key);

    int step = 0;
    const auto started = [&](Key key) {
        host.stepStarted(ParamDirection::Write, ++step, total, parameter(key).keyword);
    };
    const auto send = [&](Key key) {
        const QByteArray command = setCommand(form, key);
        if (!command.isEmpty() && !host.sequenceStopped())
            host.SendCommand(command, secrecyOf(key));
    };

    for (Key key : kEveryTime) {
        if (!form.isKnown(key))
            continue;
        if (host.sequenceStopped())
            return total;
        started(key);
        send(key);
        host.pause();
    }

    if (host.sequenceStopped())
        return total;
    if (serialSettingChanged(form, remembered, Key::Baud)) {
        started(Key::Baud);
        if (host.confirmSettingChange() && !host.sequenceStopped()) {
            send(Key::Baud);
            host.pause();
            host.closePortAfterSpeedChange();
        }
    }

    // Parity, stop bits and flow control each ask on their own; the pause follows Yes and No alike.
    for (Key key : {Key::Parity, Key::Stop, Key::Flow}) {
        if (!serialSettingChanged(form, remembered, key))
            continue;
        if (host.sequenceStopped())
            return total;
        started(key);
        if (host.confirmSettingChange())
            send(key);
        host.pause();
    }
    return total;
}

void writeSettings(ParamHost &host, const QList<Key> &keys) {
    // The window's write order, with the speed last: the other settings still reach the adapter at the speed
    // both sides use now.
    static constexpr Key kOrder[] = {Key::Auto,      Key::Detect, Key::Dip,  Key::Discover,
                                     Key::Reconnect, Key::Name,   Key::Pin,  Key::Role,
                                     Key::Parity,    Key::Stop,   Key::Flow, Key::Baud};
    int step = 0;
    for (Key key : kOrder) {
        if (!keys.contains(key))
            continue;
        if (host.sequenceStopped())
            return;
        host.stepStarted(ParamDirection::Write, ++step, static_cast<int>(keys.size()),
                         parameter(key).keyword);
        const QByteArray command = setCommand(host.form(), key);
        if (!command.isEmpty())
            host.SendCommand(command, secrecyOf(key));
        host.pause();
    }
}
