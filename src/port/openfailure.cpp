/*
 * Words the advice for an unanswered handshake, and hands the serial devices detected at the call
 * to the fuller openFailureReason.
 */
#include "openfailure.h"

QString noAnswerReason(const LineSettings &settings, const QString &device) {
    // "19200 8N1": the status text without its port name.
    const QString line = portStatusText(settings).section(QLatin1Char(' '), 1);
    // One arg() call fills both places, so a "%1" inside the device name is not taken for a
    // placeholder.
    QString text = QStringLiteral("no answer at %1 on %2: check the adapter's speed").arg(line, device);
    // A port number below 1 gives no COM name to put in the command.
    if (settings.portNum >= 1)
        text += QStringLiteral(" (quillor-cli find COM%1 tries every speed)").arg(settings.portNum);
    text += QStringLiteral(", its power and the cable");
    if (settings.outCtsFlow)
        text += QStringLiteral(", which must carry CTS and RTS while Flow Control is on");
    return text + QLatin1Char('.');
}

QString openFailureReason(const QString &device, const QString &systemError, const QString &portMapDir) {
    return openFailureReason(device, systemError, portMapDir, detectSerialDevices());
}
