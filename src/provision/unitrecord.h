#pragma once

// The record a provision run writes, whatever holds it: a CSV file for one PC, or a PostgreSQL database for a
// line of many. A station asks it for a unit's claim (its name and PIN, written before anything is sent to
// the adapter) and gives it the unit's end; the record says how it went, as values and through the wait it is
// given.

#include "namepattern.h"
#include "pinsource.h"
#include "provisionrecord.h"
#include "stationreport.h"

#include <QList>
#include <QString>

#include <optional>

// What a station knows of a unit when it asks for its claim.
struct ClaimAsk {
    QString address; // read from the adapter
    QString port;    // the port worked on, as the record names it
    QString station; // the station that asks: host and port
    QString time;    // now, ISO 8601 with the offset
    QString profileHash;
    QString module; // moduleId() of the unit's module
    bool reprovision = false;
    NamePattern pattern;
    qint64 first = 1;
    const PinSource *pins = nullptr;
};

struct UnitClaim {
    enum class Kind {
        New,       // a name never given: the unit is written
        Again,     // the record holds the unit, not provisioned (or --reprovision): written under its name
        Verify,    // the record holds it provisioned: compared, nothing written
        NoPinLeft, // no PIN is left to hand out: nothing written, no new unit starts
    };
    Kind kind = Kind::New;
    QString name;
    std::optional<PinChoice> pin;
    QString id; // the claim's own id, which the unit's end names
};

// How a unit ended, for its row.
struct UnitEnd {
    QString address;
    QString claimId;
    QString time;
    QString port;
    QString station;
    QString result; // "ok", "verified", "failed: reason"
    QString seconds;
    QString profile;
    QString module; // moduleId() of the unit's module
};

// The kind of claim a unit gets from its row (none: a new unit).
UnitClaim::Kind claimKindOf(const RecordRow *row, bool reprovision);
// The name after the highest of the pattern's among the rows (at least first's), that no row holds.
QString nextName(const QList<RecordRow> &rows, const NamePattern &pattern, qint64 first);
// The result of a recorded unit found to differ from its row; such a unit stays as it was found until
// --reprovision.
extern const QString kDiffersResult; // "failed: differs from its record: "

class UnitRecord {
public:
    virtual ~UnitRecord() = default;

    // The record as it may be shown anywhere: a file's path, or a database's connection without its password.
    virtual QString shown() const = 0;
    // The unit logs go to <logBase>.logs beside it: a file's path, or a place in the user's data folder.
    virtual QString logBase() const = 0;
    virtual bool ownerOnly() const = 0;

    // Every row. Throws RecordError.
    virtual QList<RecordRow> rows() const = 0;
    // Before a station's first unit: the record can be reached, waiting for it as wait says for at most
    // seconds (-1: until it can be, or a stop). Throws RecordError when it can't.
    virtual void ready(const LockWait &wait, int seconds) {
        (void)wait;
        (void)seconds;
    }
    // The unit's name and PIN, and its row written ("failed: interrupted") before anything is sent; Verify
    // writes nothing. Throws RecordError: nothing was written, nothing may be sent.
    virtual UnitClaim claim(const ClaimAsk &ask, const LockWait &wait) = 0;
    // The unit's row ends as end says. Returns false when the result could not reach the record and waits in
    // the local journal for it. Throws RecordError when it is kept nowhere.
    virtual bool finish(const UnitEnd &end, const LockWait &wait) = 0;
    // Results of this PC that wait for the record; 0 when none.
    virtual int waitingResults() const { return 0; }
    // Sends the results that wait. Returns why they still wait; empty when none does.
    virtual QString sendWaitingResults() { return {}; }
    // A station's state, for those who watch the line from elsewhere; never waits.
    virtual void stationState(const QString &station, const StationStatus &status) {
        (void)station;
        (void)status;
    }
};

// The CSV file of one PC (see ProvisionRecord).
class FileRecord : public UnitRecord {
public:
    FileRecord(const QString &path, bool ownerOnly) : m_file(path, ownerOnly) {}

    ProvisionRecord &file() { return m_file; }
    QString shown() const override { return m_file.path(); }
    QString logBase() const override { return m_file.path(); }
    bool ownerOnly() const override { return m_file.ownerOnly(); }
    QList<RecordRow> rows() const override { return m_file.rows(); }
    UnitClaim claim(const ClaimAsk &ask, const LockWait &wait) override;
    bool finish(const UnitEnd &end, const LockWait &wait) override;

private:
    ProvisionRecord m_file;
};
