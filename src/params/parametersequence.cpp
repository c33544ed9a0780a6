#include "parametersequence.h"

namespace {

Secrecy secrecyOf(Key key) {
    return key == Key::Pin ? Secrecy::Secret : Secrecy::Plain;
}

QByteArray yesNo(const char *keyword, bool on) {
    return QByteArray(keyword) + (on ? "=Y" : "=N");
}

} // namespace

void readParameters(ParamHost &host, RememberedSettings &remembered) {
    int step = 0;
    for (const Parameter &p : kVocabulary) {
        host.stepStarted(ParamDirection::Read, ++step, static_cast<int>(kVocabulary.size()), p.keyword);
        const Reply reply = host.SendCommand(queryCommand(p), secrecyOf(p.key));
        if (reply.end == ReplyEnd::Ok)
            host.setValue(p.key, applyRule(p.rule, reply.text, host.value(p.key)));
        switch (p.key) {
        case Key::Baud:
            remembered.nOldBaud = host.value(Key::Baud).index;
            break;
        case Key::Parity:
            remembered.nOldParity = host.value(Key::Parity).index;
            break;
        case Key::Stop:
            remembered.nOldStopBit = host.value(Key::Stop).index;
            break;
        case Key::Flow:
            remembered.nOldFlow = host.value(Key::Flow).checked;
            break;
        default:
            break;
        }
        if (p.key != Key::Pin && p.key != Key::Flow)
            host.pause();
    }
}

QByteArray setCommand(const ParamHost &host, Key key) {
    const ControlValue v = host.value(key);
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
        return QByteArray(parameter(key).keyword) + '=' + host.commandText(key);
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
        return "STOP=" + QByteArray::number(v.index + 1);
    case Key::Address:
        break;
    }
    return {};
}

void writeParameters(ParamHost &host, const RememberedSettings &remembered) {
    // Eight steps always, and one for each serial setting that differs from the remembered one.
    const int total = 8 + (host.value(Key::Baud).index != remembered.nOldBaud) +
                      (host.value(Key::Parity).index != remembered.nOldParity) +
                      (host.value(Key::Stop).index != remembered.nOldStopBit) +
                      (host.value(Key::Flow).checked != remembered.nOldFlow);
    int step = 0;
    const auto started = [&](Key key) {
        host.stepStarted(ParamDirection::Write, ++step, total, parameter(key).keyword);
    };
    const auto send = [&host](Key key) {
        const QByteArray command = setCommand(host, key);
        if (!command.isEmpty())
            host.SendCommand(command, secrecyOf(key));
    };

    // The switches go out in this order, not in the order of a read.
    for (Key key :
         {Key::Auto, Key::Detect, Key::Dip, Key::Discover, Key::Reconnect, Key::Name, Key::Pin, Key::Role}) {
        started(key);
        send(key);
        host.pause();
    }

    if (host.value(Key::Baud).index != remembered.nOldBaud) {
        started(Key::Baud);
        if (host.confirmSettingChange()) {
            send(Key::Baud);
            host.pause();
            host.btnPortClick();
        }
    }

    if (host.value(Key::Parity).index != remembered.nOldParity) {
        started(Key::Parity);
        if (host.confirmSettingChange())
            send(Key::Parity);
        host.pause();
    }

    if (host.value(Key::Stop).index != remembered.nOldStopBit) {
        started(Key::Stop);
        if (host.confirmSettingChange())
            send(Key::Stop);
        host.pause();
    }

    if (host.value(Key::Flow).checked != remembered.nOldFlow) {
        started(Key::Flow);
        if (host.confirmSettingChange())
            send(Key::Flow);
        host.pause();
    }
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
        host.stepStarted(ParamDirection::Write, ++step, static_cast<int>(keys.size()),
                         parameter(key).keyword);
        const QByteArray command = setCommand(host, key);
        if (!command.isEmpty())
            host.SendCommand(command, secrecyOf(key));
        host.pause();
    }
}
