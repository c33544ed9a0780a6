/*
 * Works out a tile's texts from a station's report without touching widgets. nextView() either
 * keeps the shown result while the station waits or builds a fresh view; statusOfBeat() turns a
 * heartbeat into the same kind of report, so that both sources can go through nextView().
 */
#include "tileview.h"

#include <QStringList>

namespace {

bool isResult(StationState state) {
    return state == StationState::Ok || state == StationState::Verified || state == StationState::Failed;
}

} // namespace

TileView nextView(const TileView &shown, const StationStatus &status) {
    if (status.state == StationState::Waiting && isResult(shown.state)) {
        TileView kept = shown;
        kept.stepText = QStringLiteral("waiting for the next adapter");
        return kept;
    }
    // Other reports start from an empty view, so no step, time or reason of the previous unit
    // lingers; Opening and PortLost replace a result too.
    TileView v;
    v.state = status.state;
    v.stateText = stateWord(status.state);
    v.stepText = status.state == StationState::Working ? status.step : QString();
    QStringList unit{status.name, status.address};
    unit.removeAll(QString());
    v.unitText = unit.join(QStringLiteral("  "));
    v.address = status.address;
    if (status.seconds >= 0)
        v.secondsText = QStringLiteral("%1 s").arg(status.seconds, 0, 'f', 1);
    v.whyText = status.why;
    return v;
}

StationStatus statusOfBeat(const StationBeat &beat) {
    StationStatus s;
    for (const StationState state : {StationState::Opening, StationState::Waiting, StationState::Working,
                                     StationState::Ok, StationState::Verified, StationState::Failed,
                                     StationState::PortLost, StationState::Unreachable, StationState::Done}) {
        // A word that matches none of these states leaves the report's default state.
        if (stateWord(state) == beat.state)
            s.state = state;
    }
    s.step = beat.step;
    s.address = beat.address;
    s.name = beat.name;
    s.why = beat.why;
    if (beat.silent) {
        const QString since =
            QStringLiteral("silent since %1").arg(beat.seen.toString(QStringLiteral("HH:mm:ss")));
        s.why = s.why.isEmpty() ? since : since + QStringLiteral("; ") + s.why;
    }
    return s;
}
