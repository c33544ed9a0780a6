#include "stationreport.h"

QString stateWord(StationState state) {
    switch (state) {
    case StationState::Opening:
        return QStringLiteral("opening");
    case StationState::Waiting:
        return QStringLiteral("waiting");
    case StationState::Working:
        return QStringLiteral("working");
    case StationState::Ok:
        return QStringLiteral("ok");
    case StationState::Verified:
        return QStringLiteral("verified");
    case StationState::Failed:
        return QStringLiteral("failed");
    case StationState::PortLost:
        return QStringLiteral("port lost");
    case StationState::Done:
        return QStringLiteral("done");
    }
    return {};
}

QString statusText(const StationStatus &s) {
    const QString seconds = s.seconds >= 0 ? QString::number(s.seconds, 'f', 1) : QString();
    switch (s.state) {
    case StationState::Opening:
    case StationState::Waiting:
        return stateWord(s.state);
    case StationState::Working:
        return s.step;
    case StationState::Ok:
        return QStringLiteral("%1 ok %2 s").arg(s.name, seconds);
    case StationState::Verified:
        return QStringLiteral("%1 verified").arg(s.name);
    case StationState::Failed:
        return s.name.isEmpty() ? QStringLiteral("failed: ") + s.why
                                : QStringLiteral("%1 failed: %2").arg(s.name, s.why);
    case StationState::PortLost:
        return QStringLiteral("failed: ") + s.why;
    case StationState::Done:
        return QStringLiteral("done: ") + s.why;
    }
    return {};
}
