#include "openfailure.h"

// Placeholder implementations: replaced by the real reasons.
QString openFailureReason(const QString &device, const QString &systemError, const QString &) {
    return device + QStringLiteral(": ") + systemError;
}

QString noAnswerReason(const LineSettings &settings, const QString &device) {
    return QStringLiteral("no answer at %1 on %2").arg(settings.baudrate).arg(device);
}
