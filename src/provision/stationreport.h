#pragma once

// What a station reports to a front end, as values: its state with the step under way, and each unit's end.
// Front ends show these as they like; the texts below are the command line's.

#include <QMetaType>
#include <QString>

enum class StationState {
    Opening,     // the port is being opened for the first time
    Waiting,     // for an adapter to answer
    Working,     // on a unit: reading, writing, verifying
    Ok,          // the unit was written and read back as the profile says
    Verified,    // the unit was in the record already, and matches its row
    Failed,      // the unit (or the station's attempt at one) failed: why says why
    PortLost,    // the port could not be opened, or went away: why says why
    Unreachable, // the record's database can't be reached: why says why; the station tries again
    Done,        // the station ended without a fault (--once, --wait ran out)
};

struct StationStatus {
    StationState state = StationState::Opening;
    QString step;        // Working: "reading", "reading 3 of 13", "writing 6 of 9", "verifying"
    QString address;     // the unit's Bluetooth address, once read
    QString name;        // the name the unit gets, or has by its record
    QString why;         // Failed, PortLost, Done: one line; Waiting: what it waits on besides an adapter (a
                         // port that won't open, the record's lock); Ok, Verified: what is missing (a label)
    double seconds = -1; // Ok, Verified, Failed with a unit: the unit's time so far
    QString device;      // the port worked on: a socket station's, the one in its socket; empty while none
};

struct UnitResult {
    enum class Outcome { Ok, Verified, Failed };
    Outcome outcome = Outcome::Failed;
    QString address; // empty when the station failed before it knew the unit
    QString name;
    QString why; // Failed: one line
    double seconds = -1;
    QString text;     // the line the command line prints for it
    QString labelWhy; // Ok, Verified: why the unit's label could not be written; empty when it was, or none
};

// The state in one word, as people read it: "waiting", "working", "ok", "verified", "failed", "port lost"...
QString stateWord(StationState state);
// The status as the command line's live line shows it: "waiting", "writing 6 of 9", "CAB-001 ok 5.1 s"...
QString statusText(const StationStatus &status);

Q_DECLARE_METATYPE(StationStatus)
Q_DECLARE_METATYPE(UnitResult)
