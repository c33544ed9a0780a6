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

    // The switches go out in this order, not in the order of a read.
    for (Key key : {Key::Auto, Key::Detect, Key::Dip, Key::Discover, Key::Reconnect}) {
        started(key);
        host.SendCommand(yesNo(parameter(key).keyword, host.value(key).checked), Secrecy::Plain);
        host.pause();
    }
    for (Key key : {Key::Name, Key::Pin}) {
        started(key);
        host.SendCommand(QByteArray(parameter(key).keyword) + '=' + host.commandText(key), secrecyOf(key));
        host.pause();
    }
    started(Key::Role);
    host.SendCommand(host.value(Key::Role).index == 0 ? "ROLE=M" : "ROLE=S", Secrecy::Plain);
    host.pause();

    const int baud = host.value(Key::Baud).index;
    if (baud != remembered.nOldBaud)
        started(Key::Baud);
    if (baud != remembered.nOldBaud && host.confirmSettingChange()) {
        if (baud >= 0 && baud < static_cast<int>(kSpeedRates.size()))
            host.SendCommand(QByteArray("BAUD=") + kSpeedRates[static_cast<size_t>(baud)], Secrecy::Plain);
        host.pause();
        host.btnPortClick();
    }

    const int parity = host.value(Key::Parity).index;
    if (parity != remembered.nOldParity) {
        started(Key::Parity);
        if (host.confirmSettingChange() && parity >= 0 && parity <= 2)
            host.SendCommand(QByteArray("PARITY=") + "NOE"[parity], Secrecy::Plain);
        host.pause();
    }

    const int stop = host.value(Key::Stop).index;
    if (stop != remembered.nOldStopBit) {
        started(Key::Stop);
        if (host.confirmSettingChange())
            host.SendCommand("STOP=" + QByteArray::number(stop + 1), Secrecy::Plain);
        host.pause();
    }

    const bool flow = host.value(Key::Flow).checked;
    if (flow != remembered.nOldFlow) {
        started(Key::Flow);
        if (host.confirmSettingChange())
            host.SendCommand(yesNo("FLOW", flow), Secrecy::Plain);
        host.pause();
    }
}
