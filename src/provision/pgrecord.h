#pragma once

#include "pgconnection.h"
#include "resultjournal.h"
#include "unitrecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A station as the database last heard of it.
struct StationBeat {
    QString host;
    QString port;
    QString state; // stateWord() of its state
    QString step;
    QString address;
    QString name;
    QString why;
    QDateTime seen;      // its last heartbeat, local time
    bool silent = false; // no heartbeat for longer than kSilentAfterSeconds
};

// The record of a line of many PCs in a PostgreSQL database (schema "quillor"; see the README): a unit's name
// and PIN are claimed in a committed transaction before anything is sent, names are unique by constraint, the
// lines of a PIN file (by its SHA-256; never its PINs) are claimed one by one with FOR UPDATE SKIP LOCKED,
// and random PINs are unique by constraint. A result the database can't take waits in a local journal,
// synced, and is sent again, once, when it can. Stations report their state with a heartbeat.
//
// Each thread that uses it gets a connection of its own; the heartbeat has its own thread and connection.
class PgRecord : public UnitRecord {
public:
    static constexpr int kSchemaVersion = 2;
    static constexpr int kBeatSeconds = 2;
    static constexpr int kSilentAfterSeconds = 10;

    // journalFolder: empty for the user's data folder.
    PgRecord(const QString &conninfo, bool ownerOnly, const QString &journalFolder = {});
    ~PgRecord() override;

    // Connects, makes the schema when it is missing (unless create is false), checks its version, and sends
    // the results that wait. Throws PgError: Setup for a wrong password, a missing database, another schema
    // version, or no right to make the schema; Unreachable when no server answers.
    void start(bool create = true);
    // The schema made for a user who may not make it on first use; grant: a role given the rights a line
    // needs, or empty. Throws PgError.
    void init(const QString &grant);
    // The rows of a CSV record taken in, in one transaction: an address the database holds already is left
    // as it is. Returns how many were new. Throws PgError, RecordError (a name held by another address).
    int import(const QList<RecordRow> &rows);

    QString shown() const override { return m_shown; }
    QString logBase() const override { return m_logBase; }
    bool ownerOnly() const override { return m_ownerOnly; }
    QList<RecordRow> rows() const override;
    void ready(const LockWait &wait, int seconds) override;
    UnitClaim claim(const ClaimAsk &ask, const LockWait &wait) override;
    bool finish(const UnitEnd &end, const LockWait &wait) override;
    int waitingResults() const override;
    QString sendWaitingResults() override;
    void stationState(const QString &station, const StationStatus &status) override;

    // The rows changed after the change number *since (0: all), in the order of their changes; *since
    // becomes the last one's. Throws RecordError.
    QList<RecordRow> rowsSince(qint64 *since) const;
    // The rows of these addresses as they are now (those it holds). A row whose change was numbered before
    // one already read but committed after it is missed by rowsSince(): its notification names it, and this
    // reads it. Throws RecordError.
    QList<RecordRow> rowsOf(const QStringList &addresses) const;
    // Every station of every PC, as its heartbeats said. Throws RecordError.
    QList<StationBeat> stations() const;
    // This PC's name as the stations table names it.
    static QString hostName();

private:
    class Lease;
    std::unique_ptr<PgConnection> take() const;
    void give(std::unique_ptr<PgConnection> connection) const;
    template <typename F> auto withConnection(F f) const;
    QList<std::pair<RecordRow, qint64>> selectRows(const char *tail,
                                                   const QList<QByteArray> &params = {}) const;
    template <typename F> auto retryingUntilReachable(const LockWait &wait, int seconds, F f);
    void makeSchema(PgConnection &c, bool create) const;
    QString claimName(PgConnection &c, const ClaimAsk &ask) const;
    std::optional<PinChoice> claimPin(PgConnection &c, const ClaimAsk &ask) const;
    void refuseOtherFile(PgConnection &c, const PinSource &pins, const QByteArray &sha) const;
    void send(PgConnection &c, const JournalEntry &entry) const;
    void beat();

    QString m_conninfo;
    QString m_shown;
    bool m_ownerOnly;
    QString m_logBase;
    ResultJournal m_journal;
    mutable std::mutex m_poolMutex;
    mutable std::vector<std::unique_ptr<PgConnection>> m_pool;
    std::mutex m_sendMutex; // one sender of the journal at a time, in order

    // The heartbeat: the stations' latest states, written by a thread of its own.
    std::mutex m_beatMutex;
    std::condition_variable m_beatWake;
    QHash<QString, StationStatus> m_states;
    QHash<QString, bool> m_changed;
    bool m_beatStop = false;
    std::thread m_beatThread;
};
