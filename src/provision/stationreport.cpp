/*
 * Turns a station's state and status into the text people read. Both functions work from their
 * argument alone and keep nothing between calls; statusText() takes its word from stateWord() for
 * Opening and Waiting and phrases the other states itself.
 */
#include "stationreport.h"

namespace {

// "waiting: the record is locked by ...", "CAB-001 ok 5.1 s, label not written: ..."
QString withWhy(const QString &text, const QString &why, const char *separator = ", ") {
    return why.isEmpty() ? text : text + QLatin1String(separator) + why;
}

} // namespace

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
    case StationState::Unreachable:
        return QStringLiteral("database unreachable");
    case StationState::Done:
        return QStringLiteral("done");
    }
    // Each enumerator returns above, so a state added without a case would come out as empty text.
    return {};
}

QString statusText(const StationStatus &s) {
    // One decimal: 5.08 gives "5.1". A negative time means none is known; only Ok shows it.
    const QString seconds = s.seconds >= 0 ? QString::number(s.seconds, 'f', 1) : QString();
    switch (s.state) {
    case StationState::Opening:
    case StationState::Waiting:
        return withWhy(stateWord(s.state), s.why, ": ");
    case StationState::Working:
        return s.step;
    case StationState::Ok:
        // The two-argument arg() fills both places in one pass, so a name containing "%2" stays as
        // it is.
        return withWhy(QStringLiteral("%1 ok %2 s").arg(s.name, seconds), s.why);
    case StationState::Verified:
        return withWhy(QStringLiteral("%1 verified").arg(s.name), s.why);
    case StationState::Failed:
        // A failure can come before the unit has a name.
        return s.name.isEmpty() ? QStringLiteral("failed: ") + s.why
                                : QStringLiteral("%1 failed: %2").arg(s.name, s.why);
    case StationState::PortLost:
        // Worded as a failure here, where stateWord() says "port lost".
        return QStringLiteral("failed: ") + s.why;
    case StationState::Unreachable:
        return QStringLiteral("database unreachable: %1; retrying").arg(s.why);
    case StationState::Done:
        return QStringLiteral("done: ") + s.why;
    }
    return {};
}
