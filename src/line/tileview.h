#pragma once

// What a station's tile shows, worked out from what the station reports: the texts and which state they are
// in, with a result that stays until the next adapter answers.

#include "pgrecord.h"
#include "stationreport.h"

#include <QString>

struct TileView {
    StationState state = StationState::Opening;
    QString stateText;   // "waiting", "working", "ok", "failed"...
    QString stepText;    // "writing 6 of 9"; after a result, what the station does meanwhile
    QString unitText;    // "CAB-003  00:1A:7D:DA:71:13"
    QString address;     // the unit's, once read
    QString secondsText; // "5.1 s"
    QString whyText;     // Failed, PortLost, Done: one line
};

// The tile after a report. A result (ok, verified, failed) stays while the station waits for the adapter to
// go and for the next one; the next unit's first step (Working) replaces it.
TileView nextView(const TileView &shown, const StationStatus &status);

// A station of the line as its heartbeats said, as a report for its tile; one whose heartbeat stopped says
// "silent since HH:MM:SS" (local time).
StationStatus statusOfBeat(const StationBeat &beat);
