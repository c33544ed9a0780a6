/*
 * Keeps the record of provisioned units in a PostgreSQL schema that several PCs share. A claim
 * settles a unit's name and PIN in one transaction and writes its row as interrupted; the result
 * that ends it goes into a result table by its id and from there onto the row, or waits in a local
 * journal while it can't be sent. Statements run on connections leased from a pool, while one
 * thread with a connection of its own reports the stations' states. The schema has to be there
 * first: start(), ready(), init() and import() check or make it.
 */
#include "pgrecord.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

namespace {

// The pause between two attempts at a database that can't be reached, slept in slices of
// kStopLookEveryMs so that a stop is noticed within about 50 ms.
constexpr int kRetryEveryMs = 1000;
constexpr int kStopLookEveryMs = 50;
constexpr int kUniqueAttempts = 8;
constexpr int kRandomAttempts = 32;

// CREATE OR REPLACE VIEW can add columns at the end but not move or drop any, so a new column goes
// behind module. Both the new schema and the step to version 2 run this text.
const char *const kUnitsView =
    "CREATE OR REPLACE VIEW quillor.units AS SELECT time, port, address, name, pin, result, seconds, profile,"
    " pinfile, station, module FROM quillor.unit";

// Everything in one transaction, under a lock of its own, so that two PCs that start at once make it once.
const char *const kSchema[] = {
    "CREATE SCHEMA IF NOT EXISTS quillor",
    "CREATE TABLE quillor.schema_version (version integer NOT NULL)",
    "INSERT INTO quillor.schema_version VALUES (2)",
    "CREATE SEQUENCE quillor.change",
    "CREATE TABLE quillor.unit ("
    " address text PRIMARY KEY,"
    " name text NOT NULL UNIQUE,"
    " pin text NOT NULL DEFAULT '',"
    " pin_kind text NOT NULL DEFAULT '',"
    " pinfile text NOT NULL DEFAULT '',"
    " result text NOT NULL,"
    " seconds text NOT NULL,"
    " profile text NOT NULL,"
    " port text NOT NULL,"
    " station text NOT NULL DEFAULT '',"
    " time text NOT NULL,"
    " claim_id text NOT NULL,"
    " change bigint NOT NULL DEFAULT nextval('quillor.change'),"
    " added bigint NOT NULL DEFAULT nextval('quillor.change'),"
    " module text NOT NULL DEFAULT '')",
    "CREATE UNIQUE INDEX unit_random_pin ON quillor.unit (pin) WHERE pin_kind = 'random'",
    "CREATE INDEX unit_change ON quillor.unit (change)",
    "CREATE TABLE quillor.result ("
    " id text PRIMARY KEY,"
    " claim_id text NOT NULL,"
    " address text NOT NULL,"
    " time text NOT NULL,"
    " port text NOT NULL,"
    " station text NOT NULL,"
    " result text NOT NULL,"
    " seconds text NOT NULL,"
    " profile text NOT NULL,"
    " received timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE quillor.name_counter (pattern text PRIMARY KEY, next bigint NOT NULL)",
    "CREATE TABLE quillor.pin_file (sha256 text PRIMARY KEY, lines integer NOT NULL,"
    " loaded boolean NOT NULL DEFAULT false, since timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE quillor.pin_line (sha256 text NOT NULL REFERENCES quillor.pin_file, line integer NOT NULL,"
    " address text, PRIMARY KEY (sha256, line))",
    "CREATE TABLE quillor.station ("
    " host text NOT NULL,"
    " port text NOT NULL,"
    " pid bigint NOT NULL,"
    " state text NOT NULL,"
    " step text NOT NULL DEFAULT '',"
    " address text NOT NULL DEFAULT '',"
    " name text NOT NULL DEFAULT '',"
    " why text NOT NULL DEFAULT '',"
    " seen timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (host, port))",
    kUnitsView,
    "CREATE FUNCTION quillor.unit_changed() RETURNS trigger LANGUAGE plpgsql AS"
    " $$BEGIN PERFORM pg_notify('quillor_units', NEW.address); RETURN NULL; END$$",
    "CREATE TRIGGER unit_changed AFTER INSERT OR UPDATE ON quillor.unit FOR EACH ROW"
    " EXECUTE FUNCTION quillor.unit_changed()",
    "CREATE FUNCTION quillor.station_changed() RETURNS trigger LANGUAGE plpgsql AS"
    " $$BEGIN PERFORM pg_notify('quillor_stations', NEW.host || ' ' || NEW.port); RETURN NULL; END$$",
    "CREATE TRIGGER station_changed AFTER INSERT OR UPDATE ON quillor.station FOR EACH ROW"
    " EXECUTE FUNCTION quillor.station_changed()",
};

// A record of version 1 becomes one of version 2: each unit gains the module it was provisioned as (empty
// for those provisioned before), shown by the view too.
const char *const kToVersion2[] = {
    "ALTER TABLE quillor.unit ADD COLUMN IF NOT EXISTS module text NOT NULL DEFAULT ''",
    kUnitsView,
    "INSERT INTO quillor.schema_version VALUES (2)",
};

// rowOf() reads these by position, selectRows() takes the change number from index 10, and claim()
// appends pin_kind and claim_id as 12 and 13. A column added or moved here shifts them.
const char *const kRowColumns =
    "time, port, address, name, pin, result, seconds, profile, pinfile, station, change, module";

RecordRow rowOf(const PgRow &r) {
    RecordRow row;
    row.time = QString::fromUtf8(r[0]);
    row.port = QString::fromUtf8(r[1]);
    row.address = QString::fromUtf8(r[2]);
    row.name = QString::fromUtf8(r[3]);
    row.pin = QString::fromUtf8(r[4]);
    row.result = QString::fromUtf8(r[5]);
    row.seconds = QString::fromUtf8(r[6]);
    row.profile = QString::fromUtf8(r[7]);
    row.pinFile = QString::fromUtf8(r[8]);
    row.station = QString::fromUtf8(r[9]);
    row.module = QString::fromUtf8(r[11]);
    return row;
}

// exec() sends a null QByteArray as NULL, which the NOT NULL columns refuse, so a null string goes
// as an empty one.
QByteArray utf8(const QString &s) {
    return s.toUtf8().isNull() ? QByteArray("") : s.toUtf8();
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Sleeps ms, looking at the stop; true when it was asked for.
bool sleepUnlessStopped(const LockWait &wait, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (wait.stop && wait.stop->load())
            return true;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(kStopLookEveryMs, ms - t.elapsed())));
    }
    return wait.stop && wait.stop->load();
}

// The kind matters to the schema: the unique index unit_random_pin covers rows of kind "random"
// alone, so two units can't hold the same random PIN while many can share the profile's. An empty
// PIN has no kind.
QString pinKindOf(const PinSource &pins, const PinChoice &pin) {
    if (pin.pin.isEmpty())
        return {};
    if (pins.fromFile())
        return QStringLiteral("file");
    return pins.isRandom() ? QStringLiteral("random") : QStringLiteral("profile");
}

} // namespace

// A connection of the pool for as long as it lives.
class PgRecord::Lease {
public:
    explicit Lease(const PgRecord &record) : m_record(record), m_connection(record.take()) {}
    // Runs on an exception too, and gives back a closed connection as well: exec() and open()
    // connect it when it is next used.
    ~Lease() { m_record.give(std::move(m_connection)); }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    PgConnection &operator*() { return *m_connection; }

private:
    const PgRecord &m_record;
    std::unique_ptr<PgConnection> m_connection;
};

PgRecord::PgRecord(const QString &conninfo, bool ownerOnly, const QString &journalFolder)
    : m_conninfo(conninfo), m_shown(shownConnection(conninfo)), m_ownerOnly(ownerOnly),
      m_journal(journalFolder.isEmpty() ? ResultJournal::defaultFolder() : journalFolder, m_shown) {
    // The unit logs of a database's units go beside its journal, a folder per database.
    const QFileInfo journal(m_journal.path());
    m_logBase = journal.absoluteDir().filePath(journal.completeBaseName());
}

// The flag is set under the mutex, so beat() can't miss it between its test and its wait. The join
// then waits for one last round that reports every station, an attempt to connect included.
PgRecord::~PgRecord() {
    {
        const std::lock_guard<std::mutex> lock(m_beatMutex);
        m_beatStop = true;
    }
    m_beatWake.notify_all();
    if (m_beatThread.joinable())
        m_beatThread.join();
}

QString PgRecord::hostName() {
    return QSysInfo::machineHostName();
}

// The connection given back last is taken first. An empty pool makes a new, unopened one, so the
// pool grows to the most leases held at once and a second lease in the same thread doesn't block.
std::unique_ptr<PgConnection> PgRecord::take() const {
    {
        const std::lock_guard<std::mutex> lock(m_poolMutex);
        if (!m_pool.empty()) {
            std::unique_ptr<PgConnection> c = std::move(m_pool.back());
            m_pool.pop_back();
            return c;
        }
    }
    return std::make_unique<PgConnection>(m_conninfo);
}

void PgRecord::give(std::unique_ptr<PgConnection> connection) const {
    const std::lock_guard<std::mutex> lock(m_poolMutex);
    m_pool.push_back(std::move(connection));
}

// One attempt, for reads: a database that is away becomes a RecordError at once instead of a wait
// as in retryingUntilReachable().
template <typename F> auto PgRecord::withConnection(F f) const {
    Lease lease(*this);
    try {
        return f(*lease);
    } catch (const PgError &e) {
        if (e.kind() == PgError::Kind::Unreachable)
            throw RecordError(QStringLiteral("database unreachable: ") + e.message());
        throw RecordError(QStringLiteral("%1: %2").arg(m_shown, e.message()));
    }
}

// create decides about a missing schema alone; a record of version 1 is brought to version 2
// either way. With the schema there and current, this is two reads and takes no advisory lock.
void PgRecord::makeSchema(PgConnection &c, bool create) const {
    // Read from the catalog as a table, in the statement's snapshot: to_regclass() looks through the
    // session's catalog cache, which may not know yet of a schema that another PC made while this one waited
    // for the lock below.
    const auto exists = [&c] {
        return !c.exec("SELECT 1 FROM pg_catalog.pg_class r JOIN pg_catalog.pg_namespace n ON n.oid = "
                       "r.relnamespace WHERE n.nspname = 'quillor' AND r.relname = 'schema_version'")
                    .isEmpty();
    };
    if (!exists()) {
        if (!create)
            throw PgError(PgError::Kind::Setup,
                          QStringLiteral("the database holds no Quillor record yet: quillor-cli record init "
                                         "--record %1 makes it")
                              .arg(m_shown));
        try {
            c.transaction([&] {
                // The lock lasts until the transaction ends. Whoever waited for it looks again and
                // finds the schema the other PC committed; without that look its CREATE TABLE
                // would fail.
                c.exec("SELECT pg_advisory_xact_lock(hashtext('quillor schema'))");
                if (exists())
                    return;
                // In the array's order, since later statements use what earlier ones make.
                // PostgreSQL rolls back CREATE statements too, so a failure leaves no half-made
                // schema.
                for (const char *statement : kSchema)
                    c.exec(statement);
            });
        } catch (const PgError &e) {
            // 42501 is insufficient privilege.
            if (e.sqlstate() != "42501")
                throw;
            throw PgError(PgError::Kind::Setup,
                          QStringLiteral("the database holds no Quillor record yet, and %1 may not make it "
                                         "(%2): its owner makes it with quillor-cli record init --record URI "
                                         "--grant %1")
                              .arg(c.user(), e.message()));
        }
    }
    const auto versionNow = [&c] {
        // The table keeps a row for each version it went through, hence max(). On an empty table
        // that is NULL, which gives a null v and "(none)" in the message below.
        return c.exec("SELECT max(version) FROM quillor.schema_version").value(0).value(0);
    };
    QByteArray v = versionNow();
    if (v == "1") {
        try {
            c.transaction([&] {
                c.exec("SELECT pg_advisory_xact_lock(hashtext('quillor schema'))");
                // Another PC may have finished the step while this one waited for the lock; v is
                // then the new version and is judged by the test at the end.
                v = versionNow();
                if (v != "1")
                    return;
                for (const char *statement : kToVersion2)
                    c.exec(statement);
                v = QByteArray::number(kSchemaVersion);
            });
        } catch (const PgError &e) {
            if (e.sqlstate() != "42501")
                throw;
            throw PgError(
                PgError::Kind::Setup,
                QStringLiteral("the database holds a Quillor record of schema version 1, and %1 may "
                               "not bring it to version %2 (%3): its owner does with quillor-cli "
                               "record init --record URI")
                    .arg(c.user())
                    .arg(kSchemaVersion)
                    .arg(e.message()));
        }
    }
    if (v != QByteArray::number(kSchemaVersion))
        throw PgError(PgError::Kind::Setup,
                      QStringLiteral("the database holds a Quillor record of schema version %1; this "
                                     "Quillor reads version %2 only")
                          .arg(v.isNull() ? QStringLiteral("(none)") : QString::fromUtf8(v))
                          .arg(kSchemaVersion));
}

// Tries once and lets PgError through, so a caller can tell Unreachable from Setup; ready() is the
// one that waits.
void PgRecord::start(bool create) {
    Lease lease(*this);
    (*lease).open();
    makeSchema(*lease, create);
    sendWaitingResults();
}

void PgRecord::init(const QString &grant) {
    Lease lease(*this);
    PgConnection &c = *lease;
    makeSchema(c, true);
    if (grant.isEmpty())
        return;
    // GRANT takes no parameters, so the role becomes part of the statement text. quote_ident()
    // adds double quotes where a name needs them, so a role with a space in it stays one name.
    const QByteArray role = c.exec("SELECT quote_ident($1)", {utf8(grant)}).value(0).value(0);
    // The grants cover the tables that exist now, so the schema has to be made first. DELETE isn't
    // among them; of the statements here, import()'s on name_counter is the one that needs it.
    c.transaction([&] {
        c.exec(("GRANT USAGE ON SCHEMA quillor TO " + role).constData());
        c.exec(("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA quillor TO " + role).constData());
        c.exec(("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA quillor TO " + role).constData());
    });
}

// Runs f from its start at each attempt, so f has to reset what it sets outside. A negative
// seconds waits without limit, 0 gives up at the first failure to connect. The lease ends before
// the catch block, so no connection is held while sleeping.
template <typename F> auto PgRecord::retryingUntilReachable(const LockWait &wait, int seconds, F f) {
    QElapsedTimer waited;
    waited.start();
    QString told;
    for (int uniqueAttempts = 0;;) {
        try {
            Lease lease(*this);
            return f(*lease);
        } catch (const PgError &e) {
            // Two PCs can pick the same free name or random PIN at the same moment. The unique
            // constraint lets one in; the other works its claim out again at once, up to seven
            // times, now seeing that row.
            if (e.kind() == PgError::Kind::Unique && ++uniqueAttempts < kUniqueAttempts)
                continue;
            if (e.kind() != PgError::Kind::Unreachable)
                throw RecordError(QStringLiteral("%1: %2").arg(m_shown, e.message()));
            const QString why = e.message();
            if (why != told && wait.unreachable)
                wait.unreachable(why);
            told = why;
            if (seconds >= 0 && waited.elapsed() >= seconds * 1000LL)
                throw RecordError(QStringLiteral("database unreachable: ") + why);
            if (sleepUnlessStopped(wait, kRetryEveryMs))
                throw RecordError(QStringLiteral("stopped while the database was unreachable; nothing was "
                                                 "written (%1)")
                                      .arg(e.message()));
        }
    }
}

void PgRecord::ready(const LockWait &wait, int seconds) {
    retryingUntilReachable(wait, seconds, [this](PgConnection &c) {
        c.open();
        makeSchema(c, true);
        return 0;
    });
    sendWaitingResults();
}

// The unit rows that a statement's tail picks ("FROM quillor.unit ..."), and each one's change number.
QList<std::pair<RecordRow, qint64>> PgRecord::selectRows(const char *tail,
                                                         const QList<QByteArray> &params) const {
    return withConnection([&](PgConnection &c) {
        QList<std::pair<RecordRow, qint64>> rows;
        for (const PgRow &r : c.exec((QByteArray("SELECT ") + kRowColumns + ' ' + tail).constData(), params))
            rows.append({rowOf(r), r[10].toLongLong()});
        return rows;
    });
}

QList<RecordRow> PgRecord::rows() const {
    // In the order the units came, as a record file holds them.
    QList<RecordRow> rows;
    // added is drawn from the sequence at insertion and the updates here leave it alone, so a unit
    // provisioned again keeps its place.
    for (const auto &[row, change] : selectRows("FROM quillor.unit ORDER BY added"))
        rows << row;
    return rows;
}

// Each insert and update of a unit draws a new number from the sequence quillor.change, so a unit
// changed since comes again. With *since at 0 the numbers, which start at 1, are all above it.
// When the query throws, *since stays as it was.
QList<RecordRow> PgRecord::rowsSince(qint64 *since) const {
    QList<RecordRow> rows;
    for (const auto &[row, change] :
         selectRows("FROM quillor.unit WHERE change > $1 ORDER BY change", {QByteArray::number(*since)})) {
        rows << row;
        *since = qMax(*since, change);
    }
    return rows;
}

QList<RecordRow> PgRecord::rowsOf(const QStringList &addresses) const {
    // The addresses as one array parameter: each quoted, its quotes and backslashes escaped.
    QStringList quoted;
    for (QString a : addresses)
        quoted << QLatin1Char('"') +
                      a.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                          .replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
                      QLatin1Char('"');
    // An empty list gives "{}", which matches no row. Backslashes were escaped before quotes, so
    // that those added for the quotes aren't doubled.
    const QByteArray array = utf8(QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}'));
    QList<RecordRow> rows;
    for (const auto &[row, change] : selectRows("FROM quillor.unit WHERE address = ANY($1::text[])", {array}))
        rows << row;
    return rows;
}

// Has to run inside the caller's transaction. FOR UPDATE keeps the pattern's counter row locked
// until the commit, so claims of one pattern get their numbers one after another on all PCs, and a
// rollback gives the number back.
QString PgRecord::claimName(PgConnection &c, const ClaimAsk &ask) const {
    const QByteArray pattern = utf8(ask.pattern.text());
    const char *const select = "SELECT next FROM quillor.name_counter WHERE pattern = $1 FOR UPDATE";
    QList<PgRow> counter = c.exec(select, {pattern});
    if (counter.isEmpty()) {
        // The first unit of this pattern: its counter goes on after the highest name the record holds.
        c.exec("SELECT pg_advisory_xact_lock(hashtext('quillor counter ' || $1))", {pattern});
        // Looked for again, as another PC may have made the row while this one waited. FOR UPDATE
        // can't lock a row that doesn't exist yet, hence the advisory lock.
        counter = c.exec(select, {pattern});
        if (counter.isEmpty()) {
            qint64 next = 0;
            // Reads every name, which is needed just while the pattern has no counter row. With
            // CAB-001 and CAB-007 in the record next becomes 8; without a matching name it stays
            // 0.
            for (const PgRow &r : c.exec("SELECT name FROM quillor.unit")) {
                if (const std::optional<qint64> n = ask.pattern.counterOf(QString::fromUtf8(r[0])))
                    next = qMax(next, *n + 1);
            }
            c.exec("INSERT INTO quillor.name_counter (pattern, next) VALUES ($1, $2)",
                   {pattern, QByteArray::number(next)});
            counter = c.exec(select, {pattern});
        }
    }
    // first can raise the number but not lower it. With next at 8, first at 1 and CAB-008 taken
    // under another pattern, the loop below gives CAB-009 and next becomes 10.
    qint64 n = qMax(ask.first, counter.value(0).value(0).toLongLong());
    while (!c.exec("SELECT 1 FROM quillor.unit WHERE name = $1", {utf8(ask.pattern.format(n))}).isEmpty())
        ++n;
    c.exec("UPDATE quillor.name_counter SET next = $2 WHERE pattern = $1",
           {pattern, QByteArray::number(n + 1)});
    return ask.pattern.format(n);
}

// A PIN file that is not the one the record's units got their PINs from is refused, as a record file
// refuses it, unless it was changed on purpose or is the file this run started with, grown since.
void PgRecord::refuseOtherFile(PgConnection &c, const PinSource &pins, const QByteArray &sha) const {
    if (pins.changesOk())
        return;
    // Looks for the newest other file with a line given out; one that was loaded but not yet used
    // doesn't count.
    const QList<PgRow> latest = c.exec(
        "SELECT f.sha256, f.lines FROM quillor.pin_file f WHERE f.sha256 <> $1 AND EXISTS (SELECT 1 FROM "
        "quillor.pin_line l WHERE l.sha256 = f.sha256 AND l.address IS NOT NULL) ORDER BY f.since DESC LIMIT "
        "1",
        {sha});
    if (latest.isEmpty() || latest[0][0] == pins.startFile().sha256)
        return;
    throw RecordError(
        QStringLiteral("the PIN file is not the one the record's units got their PINs from (it "
                       "had %1 lines, SHA-256 %2...); nothing was sent. Add --pins-changed-ok if "
                       "it was changed on purpose")
            .arg(QString::fromUtf8(latest[0][1]), QString::fromUtf8(latest[0][0].left(12))));
}

// Returns nothing when it finds no PIN to give, which claim() turns into NoPinLeft. It runs inside
// claim()'s transaction, so a line taken here is free again when that rolls back.
std::optional<PinChoice> PgRecord::claimPin(PgConnection &c, const ClaimAsk &ask) const {
    const PinSource &pins = *ask.pins;
    const auto heldInClear = [&c](const QByteArray &pin) {
        return !c.exec("SELECT 1 FROM quillor.unit WHERE pin = $1", {pin}).isEmpty();
    };
    if (pins.isRandom()) {
        // Each draw is checked against the rows. A PIN that another PC drew at the same moment
        // isn't visible yet; the unique index catches it and the whole claim runs again.
        for (int attempt = 0; attempt < kRandomAttempts; ++attempt) {
            const std::optional<PinChoice> pin = pins.next({});
            if (pin && !heldInClear(pin->pin))
                return pin;
        }
        return std::nullopt;
    }
    if (!pins.fromFile())
        return pins.next({});
    // The file as it is now (refused when changed during the run), its lines loaded once by its SHA-256:
    // which lines hold a PIN, never the PINs.
    const PinFile file = pins.current();
    const QByteArray sha = file.sha256;
    const char *const loaded = "SELECT loaded FROM quillor.pin_file WHERE sha256 = $1";
    if (c.exec(loaded, {sha}).value(0).value(0) != "t") {
        c.exec("INSERT INTO quillor.pin_file (sha256, lines) VALUES ($1, $2) ON CONFLICT DO NOTHING",
               {sha, QByteArray::number(file.lines.size())});
        // One PC loads it; the others wait for its row and find it loaded.
        if (c.exec((QByteArray(loaded) + " FOR UPDATE").constData(), {sha}).value(0).value(0) != "t") {
            refuseOtherFile(c, pins, sha);
            QStringList lines;
            // Lines count from 1 and empty ones are left out: "1234", "", "5678" gives {1,3}.
            for (qsizetype i = 0; i < file.lines.size(); ++i) {
                if (!file.lines[i].isEmpty())
                    lines << QString::number(i + 1);
            }
            // DO NOTHING leaves a line that import() gave to a unit with its address.
            c.exec("INSERT INTO quillor.pin_line (sha256, line) SELECT $1, unnest($2::integer[]) ON CONFLICT "
                   "DO NOTHING",
                   {sha, utf8(QLatin1Char('{') + lines.join(QLatin1Char(',')) + QLatin1Char('}'))});
            // A file that grew during the run: the lines its start gave out are given out here too.
            const PinFile &start = pins.startFile();
            if (start.sha256 != sha) {
                for (const PgRow &r : c.exec("SELECT line, address FROM quillor.pin_line WHERE sha256 = $1 "
                                             "AND address IS NOT NULL",
                                             {start.sha256})) {
                    const int line = r[0].toInt();
                    // A line is carried over when it reads the same in both files; one whose text
                    // changed stays free for its new PIN.
                    if (line >= 1 && line <= start.lines.size() && line <= file.lines.size() &&
                        file.lines[line - 1] == start.lines[line - 1])
                        c.exec("UPDATE quillor.pin_line SET address = $3 WHERE sha256 = $1 AND line = $2",
                               {sha, r[0], r[1]});
                }
            }
            // Set in the same transaction as the lines, so other PCs see the file either not
            // loaded or complete.
            c.exec("UPDATE quillor.pin_file SET loaded = true WHERE sha256 = $1", {sha});
        }
    }
    for (;;) {
        // SKIP LOCKED passes over a line that another open claim has locked, so two claims get
        // different lines without waiting. If the other one rolls back, its lower line goes to a
        // later unit.
        const QList<PgRow> line =
            c.exec("SELECT line FROM quillor.pin_line WHERE sha256 = $1 AND address IS NULL ORDER BY line "
                   "LIMIT 1 FOR UPDATE SKIP LOCKED",
                   {sha});
        if (line.isEmpty())
            return std::nullopt;
        const int n = line[0][0].toInt();
        const std::optional<PinChoice> pin = pins.atLine(file, n);
        // A PIN that a row holds in clear (another file's, or the record's own) is that unit's: the line is
        // spent on it.
        const QString owner = pin && !heldInClear(pin->pin) ? ask.address : QStringLiteral("(held)");
        c.exec("UPDATE quillor.pin_line SET address = $3 WHERE sha256 = $1 AND line = $2",
               {sha, QByteArray::number(n), utf8(owner)});
        if (owner == ask.address)
            return pin;
    }
}

// Waits without a limit for the database, until stopped. A claim that writes commits the row with
// the result 'failed: interrupted', which stands until send() brings the real one under the same
// claim id.
UnitClaim PgRecord::claim(const ClaimAsk &ask, const LockWait &wait) {
    return retryingUntilReachable(wait, -1, [&](PgConnection &c) {
        UnitClaim claim;
        c.transaction([&] {
            // The transaction can run more than once, and a value left from a failed attempt would
            // pass for this one's.
            claim = UnitClaim{};
            claim.id = newId();
            // One claim of an address at a time, on every PC.
            c.exec("SELECT pg_advisory_xact_lock(hashtext('quillor unit ' || $1))", {utf8(ask.address)});
            // The lock above is needed besides FOR UPDATE, which finds no row to lock for a new
            // address.
            const QList<PgRow> found =
                c.exec((QByteArray("SELECT ") + kRowColumns +
                        ", pin_kind, claim_id FROM quillor.unit WHERE address = $1 FOR UPDATE")
                           .constData(),
                       {utf8(ask.address)});
            const std::optional<RecordRow> row =
                found.isEmpty() ? std::nullopt : std::optional<RecordRow>(rowOf(found[0]));
            const QString rowPinKind = found.isEmpty() ? QString() : QString::fromUtf8(found[0][12]);
            claim.kind = claimKindOf(row ? &*row : nullptr, ask.reprovision);
            if (claim.kind == UnitClaim::Kind::Verify) {
                // Nothing is written: the unit's end names the claim that the row holds.
                claim.name = row->name;
                claim.pin = ask.pins->recorded(*row);
                claim.id = QString::fromUtf8(found[0][13]);
                return;
            }
            claim.name = row ? row->name : claimName(c, ask);
            claim.pin = row ? ask.pins->recorded(*row) : std::nullopt;
            // When the row itself holds the PIN in clear, its PIN, file and kind are written back
            // unchanged; otherwise all three come from the choice, so that they describe the same
            // PIN.
            const bool keepsRecordedPin = claim.pin && row && row->holdsPinInClear();
            if (!claim.pin)
                claim.pin = claimPin(c, ask);
            if (!claim.pin) {
                // A plain return, so the transaction commits: lines that claimPin() marked
                // "(held)" stay marked, while no unit row is written.
                claim.kind = UnitClaim::Kind::NoPinLeft;
                return;
            }
            const QByteArray pin = utf8(keepsRecordedPin ? row->pin : claim.pin->recordText);
            const QByteArray pinFile = utf8(keepsRecordedPin ? row->pinFile : claim.pin->fileText);
            const QByteArray pinKind = utf8(keepsRecordedPin ? rowPinKind : pinKindOf(*ask.pins, *claim.pin));
            // In the order of $1 to $11 in both statements below; a change to one has to follow in
            // the other.
            const QList<QByteArray> values{utf8(ask.address), utf8(claim.name),  pin,
                                           pinKind,           pinFile,           utf8(ask.profileHash),
                                           utf8(ask.port),    utf8(ask.station), utf8(ask.time),
                                           utf8(claim.id),    utf8(ask.module)};
            // The update draws a new change number itself, as the column's default works on
            // insertion alone. name = $2 holds for the row anyway, but a parameter has to appear
            // for the server to find its type.
            if (row)
                c.exec(
                    "UPDATE quillor.unit SET pin = $3, pin_kind = $4, pinfile = $5, result = 'failed: "
                    "interrupted', seconds = '0.0', profile = $6, port = $7, station = $8, time = $9, "
                    "claim_id = $10, module = $11, change = nextval('quillor.change') WHERE address = $1 AND "
                    "name = $2",
                    values);
            else
                c.exec("INSERT INTO quillor.unit (address, name, pin, pin_kind, pinfile, result, seconds, "
                       "profile, port, station, time, claim_id, module) VALUES ($1, $2, $3, $4, $5, "
                       "'failed: interrupted', '0.0', $6, $7, $8, $9, $10, $11)",
                       values);
        });
        return claim;
    });
}

void PgRecord::send(PgConnection &c, const JournalEntry &e) const {
    // Each result once, by its id; the unit's row takes it while the claim it ends is the row's last one.
    c.transaction([&] {
        // RETURNING gives a row when the id is new and none when it was taken before. A result
        // whose claim a later one has replaced stays in this table, and the update below matches
        // no row. One transaction holds both, so an id isn't stored without its unit's update.
        const QList<PgRow> taken =
            c.exec("INSERT INTO quillor.result (id, claim_id, address, time, port, station, result, seconds, "
                   "profile) "
                   "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (id) DO NOTHING RETURNING id",
                   {utf8(e.id), utf8(e.end.claimId), utf8(e.end.address), utf8(e.end.time), utf8(e.end.port),
                    utf8(e.end.station), utf8(e.end.result), utf8(e.end.seconds), utf8(e.end.profile)});
        if (taken.isEmpty())
            return;
        // A result kept by an earlier version names no module: the row keeps its own.
        c.exec("UPDATE quillor.unit SET time = $3, port = $4, station = $5, result = $6, seconds = $7, "
               "profile = $8, module = COALESCE(NULLIF($9, ''), module), change = nextval('quillor.change') "
               "WHERE address = $1 AND claim_id = $2",
               {utf8(e.end.address), utf8(e.end.claimId), utf8(e.end.time), utf8(e.end.port),
                utf8(e.end.station), utf8(e.end.result), utf8(e.end.seconds), utf8(e.end.profile),
                utf8(e.end.module)});
    });
}

bool PgRecord::finish(const UnitEnd &end, const LockWait &wait) {
    (void)wait;
    // The id is set before the first attempt: if the connection breaks during COMMIT, the result
    // may be in the database already, and the journal's copy is then recognized by its id and
    // skipped.
    const JournalEntry entry{newId(), end};
    // Behind results that wait already, in order; a result that can't be sent now waits with them.
    if (waitingResults() == 0) {
        try {
            // Released with this block, before sendWaitingResults() locks it again: one thread
            // can't lock a std::mutex twice.
            const std::lock_guard<std::mutex> lock(m_sendMutex);
            Lease lease(*this);
            send(*lease, entry);
            return true;
        } catch (const PgError &) {
        }
    }
    // Reached after any PgError, not just a lost connection. The result is in the journal before
    // the next attempt, and true then means that the journal went out whole, this result included.
    m_journal.append(entry);
    return sendWaitingResults().isEmpty();
}

int PgRecord::waitingResults() const {
    try {
        return static_cast<int>(m_journal.entries().size());
    } catch (const RecordError &) {
        return 1; // a journal that can't be read may hold results: none is lost by waiting
    }
}

QString PgRecord::sendWaitingResults() {
    // One sender at a time: two would read the same entries and could send them out of order.
    const std::lock_guard<std::mutex> lock(m_sendMutex);
    QList<JournalEntry> entries;
    try {
        entries = m_journal.entries();
    } catch (const RecordError &e) {
        return e.message();
    }
    if (entries.isEmpty())
        return {};
    QStringList sent;
    QString why;
    {
        Lease lease(*this);
        for (const JournalEntry &e : std::as_const(entries)) {
            try {
                send(*lease, e);
                sent << e.id;
            } catch (const PgError &error) {
                why = error.message();
                // Stops at the first failure, so that later results don't overtake it; those sent
                // before it are still taken out of the journal.
                break;
            }
        }
    }
    try {
        m_journal.remove(sent);
    } catch (const RecordError &e) {
        // Sent, and still in the journal: sent again later, and taken once all the same.
        return e.message();
    }
    return why;
}

// Notes the state and returns without touching the database, so a slow server doesn't hold up the
// caller. The latest state of a station replaces the one before; several changes between two
// rounds go out as one.
void PgRecord::stationState(const QString &station, const StationStatus &status) {
    {
        const std::lock_guard<std::mutex> lock(m_beatMutex);
        m_states.insert(station, status);
        m_changed.insert(station, true);
        if (!m_beatThread.joinable())
            m_beatThread = std::thread([this] { beat(); });
    }
    m_beatWake.notify_all();
}

// Sends changed stations at once and all of them every kBeatSeconds, since stations() calls one
// silent whose seen is too old. The mutex is free while waiting and while the database is used.
void PgRecord::beat() {
    PgConnection c(m_conninfo);
    const QByteArray host = utf8(hostName());
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    constexpr qint64 beatMs = kBeatSeconds * 1000LL;
    QElapsedTimer sinceAll; // invalid: every station is due
    std::unique_lock<std::mutex> lock(m_beatMutex);
    for (;;) {
        const bool allDue = !sinceAll.isValid() || sinceAll.elapsed() >= beatMs;
        if (!allDue && m_changed.isEmpty() && !m_beatStop) {
            m_beatWake.wait_for(lock, std::chrono::milliseconds(beatMs - sinceAll.elapsed()));
            continue;
        }
        // Copied so that the lock can be dropped while sending. m_changed is emptied with the
        // copy: a change that comes in meanwhile counts for the next round.
        const bool stop = m_beatStop;
        const QHash<QString, StationStatus> states = m_states;
        const QHash<QString, bool> changed = std::exchange(m_changed, {});
        lock.unlock();
        bool sent = true;
        try {
            for (auto it = states.cbegin(); it != states.cend(); ++it) {
                if (!allDue && !stop && !changed.contains(it.key()))
                    continue;
                const StationStatus &s = it.value();
                // seen is the server's now(), as is the time it is compared with in stations(), so
                // the PCs' clocks needn't agree.
                c.exec(
                    "INSERT INTO quillor.station (host, port, pid, state, step, address, name, why, seen) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, now()) ON CONFLICT (host, port) DO UPDATE SET "
                    "pid = $3, state = $4, step = $5, address = $6, name = $7, why = $8, seen = now()",
                    {host, utf8(it.key()), pid, utf8(stateWord(s.state)), utf8(s.step), utf8(s.address),
                     utf8(s.name), utf8(s.why)});
            }
        } catch (const PgError &) {
            sent = false; // the database is away: the next beat says it all again
        }
        lock.lock();
        // Tests the copy, not m_beatStop: a stop asked for while this round was being sent gets a
        // last round of its own.
        if (stop)
            return;
        // A round of changed stations alone doesn't restart the clock, or frequent changes of one
        // station would keep the others from being refreshed.
        if (sent && allDue)
            sinceAll.start();
        if (!sent) {
            // Changes already taken out of m_changed may not have been sent, so every station is
            // due in the next round. The wait keeps a missing server from being asked without a
            // pause; a new state ends it early.
            sinceAll.invalidate();
            m_beatWake.wait_for(lock, std::chrono::milliseconds(beatMs));
        }
    }
}

QList<StationBeat> PgRecord::stations() const {
    return withConnection([](PgConnection &c) {
        QList<StationBeat> beats;
        for (const PgRow &r :
             c.exec("SELECT host, port, state, step, address, name, why, "
                    "extract(epoch FROM seen)::float8, now() - seen > make_interval(secs => $1) "
                    "FROM quillor.station ORDER BY host, port",
                    {QByteArray::number(kSilentAfterSeconds)})) {
            StationBeat b;
            b.host = QString::fromUtf8(r[0]);
            b.port = QString::fromUtf8(r[1]);
            b.state = QString::fromUtf8(r[2]);
            b.step = QString::fromUtf8(r[3]);
            b.address = QString::fromUtf8(r[4]);
            b.name = QString::fromUtf8(r[5]);
            b.why = QString::fromUtf8(r[6]);
            // seen comes as seconds with a fraction: 1700000000.25 becomes 1700000000250 ms.
            b.seen = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(r[7].toDouble() * 1000.0));
            b.silent = r[8] == "t";
            beats << b;
        }
        return beats;
    });
}

// Rows whose address the database has already are skipped and left as they are. Everything is one
// transaction, so a name conflict at the last row takes back the rows before it.
int PgRecord::import(const QList<RecordRow> &rows) {
    Lease lease(*this);
    PgConnection &c = *lease;
    makeSchema(c, true);
    int added = 0;
    c.transaction([&] {
        added = 0;
        for (const RecordRow &r : rows) {
            // Asked first for a message that names both units; the insertion alone would fail with
            // a unique violation. The same name on the same address passes and is skipped below.
            const QList<PgRow> owner =
                c.exec("SELECT address FROM quillor.unit WHERE name = $1", {utf8(r.name)});
            if (!owner.isEmpty() && QString::fromUtf8(owner[0][0]) != r.address)
                throw RecordError(QStringLiteral("the name %1 of %2 belongs to %3 in the database; nothing "
                                                 "was imported")
                                      .arg(r.name, r.address, QString::fromUtf8(owner[0][0])));
            const std::optional<PinFileRef> ref = PinFileRef::parse(r.pinFile);
            // The imported rows share the claim id "imported"; send() still finds the right one,
            // as it matches the address too. The kind "file" or "imported" keeps a PIN out of the
            // index on random PINs, so rows that share one can be imported.
            const bool inserted =
                !c.exec("INSERT INTO quillor.unit (address, name, pin, pin_kind, pinfile, result, seconds, "
                        "profile, port, station, time, claim_id, module) VALUES ($1, $2, $3, $4, $5, $6, $7, "
                        "$8, "
                        "$9, '', $10, $11, $12) ON CONFLICT (address) DO NOTHING RETURNING address",
                        {utf8(r.address), utf8(r.name), utf8(r.pin),
                         ref ? QByteArray("file") : QByteArray(r.pin.isEmpty() ? "" : "imported"),
                         utf8(r.pinFile), utf8(r.result), utf8(r.seconds), utf8(r.profile), utf8(r.port),
                         utf8(r.time), utf8(QStringLiteral("imported")), utf8(r.module)})
                     .isEmpty();
            if (!inserted)
                continue;
            ++added;
            // A line of a PIN file that a unit got stays that unit's when the file is loaded later.
            if (ref) {
                // pin_line refers to pin_file, so the file's row goes first. A new row has loaded
                // false, so claimPin() still adds the file's other lines when the file is used.
                c.exec("INSERT INTO quillor.pin_file (sha256, lines) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                       {utf8(ref->sha256), QByteArray::number(ref->lines)});
                // The update also takes a line that is already loaded and free, so that claimPin()
                // doesn't give it out again.
                c.exec("INSERT INTO quillor.pin_line (sha256, line, address) VALUES ($1, $2, $3) ON CONFLICT "
                       "(sha256, line) DO UPDATE SET address = $3",
                       {utf8(ref->sha256), QByteArray::number(ref->line), utf8(r.address)});
            }
        }
        // The counters start again after the highest name, the imported ones too.
        if (added > 0)
            c.exec("DELETE FROM quillor.name_counter");
    });
    return added;
}
