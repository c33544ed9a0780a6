/*
 * Wraps one libpq connection: exec() connects when needed, sends a statement and copies its result
 * into rows. A failure becomes a PgError whose kind comes from the connection's state first and
 * from the server's SQLSTATE second, and transaction() uses that kind to decide whether to run its
 * work again. A connection that a failure shows to be broken is closed at once, so the next
 * statement starts on a new one. shownConnection() rebuilds the connection text for display from
 * what libpq parsed.
 */
#include "pgconnection.h"

#include <QRegularExpression>
#include <QUrl>

#include <libpq-fe.h>

#include <memory>

namespace {

// The eighth Retry error in a row goes up to the caller; the attempts follow each other without a
// pause.
constexpr int kTransactionAttempts = 8;

struct ResultFree {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

struct OptionsFree {
    void operator()(PQconninfoOption *o) const { PQconninfoFree(o); }
};

// libpq's message as one line: its lines joined, its spaces single.
QString oneLine(const char *message) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString::fromUtf8(message).replace(space, QStringLiteral(" ")).trimmed();
}

bool isUri(const QString &text) {
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

// 40001 is a serialization failure and 40P01 a deadlock, 23505 a unique violation, class 08 and
// 57P01 to 57P03 a lost, stopping or starting server, class 28 a refused login and 3D000 a missing
// database.
PgError::Kind kindOf(const QByteArray &sqlstate) {
    if (sqlstate == "40001" || sqlstate == "40P01")
        return PgError::Kind::Retry;
    if (sqlstate == "23505")
        return PgError::Kind::Unique;
    if (sqlstate.startsWith("08") || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03")
        return PgError::Kind::Unreachable;
    if (sqlstate.startsWith("28") || sqlstate == "3D000")
        return PgError::Kind::Setup;
    return PgError::Kind::Other;
}

void ignoreNotice(void *, const char *) {}

} // namespace

bool isDatabaseRecord(const QString &record) {
    if (isUri(record))
        return true;
    // A keyword string: "keyword=value" pairs. A file named so would need a path of its own ("./a=b").
    static const QRegularExpression keywords(QStringLiteral("^\\s*[a-z_]+\\s*=\\s*\\S"));
    // Anything with a slash or backslash counts as a file path, so "dir/a=b" is a file while
    // "service=line1" is a database.
    return keywords.match(record).hasMatch() && !record.contains(QLatin1Char('/')) &&
           !record.contains(QLatin1Char('\\'));
}

QString shownConnection(const QString &conninfo) {
    char *error = nullptr;
    const std::unique_ptr<PQconninfoOption, OptionsFree> options(
        PQconninfoParse(conninfo.toUtf8().constData(), &error));
    // libpq's message may quote pieces of the given text, so it is freed unread; PQfreemem() takes
    // a null pointer too.
    PQfreemem(error);
    if (!options)
        return QStringLiteral("(a connection libpq cannot read)");
    QList<std::pair<QString, QString>> given;
    for (const PQconninfoOption *o = options.get(); o->keyword; ++o) {
        if (o->val && *o->val && qstrcmp(o->keyword, "password") != 0)
            given.append({QString::fromUtf8(o->keyword), QString::fromUtf8(o->val)});
    }
    const auto value = [&given](const char *key) {
        for (const auto &[k, v] : given) {
            if (k == QLatin1String(key))
                return v;
        }
        return QString();
    };
    if (!isUri(conninfo)) {
        QStringList parts;
        for (const auto &[k, v] : given) {
            const bool plain = !v.isEmpty() && !v.contains(QLatin1Char(' ')) &&
                               !v.contains(QLatin1Char('\'')) && !v.contains(QLatin1Char('\\'));
            // Backslashes are doubled before quotes get theirs; the other way round would double
            // the ones just added. The value it's becomes 'it\'s'.
            parts << k + QLatin1Char('=') +
                         (plain ? v
                                : QLatin1Char('\'') +
                                      QString(v)
                                          .replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                                          .replace(QLatin1Char('\''), QStringLiteral("\\'")) +
                                      QLatin1Char('\''));
        }
        return parts.join(QLatin1Char(' '));
    }
    const auto enc = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    QString uri = QStringLiteral("postgresql://");
    if (const QString user = value("user"); !user.isEmpty())
        uri += enc(user) + QLatin1Char('@');
    const QStringList hosts = value("host").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList ports = value("port").split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList hostPorts;
    for (qsizetype i = 0; i < qMax(hosts.size(), ports.size()); ++i) {
        QString host = hosts.value(i);
        // An IPv6 address has colons of its own: "::1" with port 5433 becomes "[::1]:5433".
        if (host.contains(QLatin1Char(':')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        else if (host.startsWith(QLatin1Char('/')))
            host.clear(); // a socket folder goes as a parameter below
        const QString port = ports.value(i);
        hostPorts << (port.isEmpty() ? host : host + QLatin1Char(':') + port);
    }
    uri += hostPorts.join(QLatin1Char(','));
    if (const QString db = value("dbname"); !db.isEmpty())
        uri += QLatin1Char('/') + enc(db);
    QStringList query;
    for (const auto &[k, v] : given) {
        if (k == QLatin1String("user") || k == QLatin1String("dbname") || k == QLatin1String("port") ||
            (k == QLatin1String("host") && !v.startsWith(QLatin1Char('/'))))
            continue;
        query << k + QLatin1Char('=') + enc(v);
    }
    if (!query.isEmpty())
        uri += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return uri;
}

PgConnection::PgConnection(const QString &conninfo)
    : m_conninfo(conninfo), m_shown(shownConnection(conninfo)) {}

PgConnection::~PgConnection() {
    close();
}

void PgConnection::open() {
    if (isOpen())
        return;
    close();
    const QByteArray info = m_conninfo.toUtf8();
    // A server that does not answer at all is given up after a while, unless the connection says otherwise.
    const char *const keywords[] = {"connect_timeout", "dbname", nullptr};
    // The connection text goes in as dbname, which the last argument 1 lets libpq expand. Of a
    // keyword given twice the later one counts, so a connect_timeout in the text replaces the 10
    // seconds here.
    const char *const values[] = {"10", info.constData(), nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK) {
        // Names, PINs and times go as UTF-8 text whatever the server's default.
        PQsetClientEncoding(m_conn, "UTF8");
        // The server's notices ("... already exists, skipping") are no concern of the user's: libpq would
        // print them on stderr, among the stations' lines.
        PQsetNoticeProcessor(m_conn, ignoreNotice, nullptr);
        return;
    }
    // Read before close(), as PQfinish() frees the message.
    const QString why = m_conn ? oneLine(PQerrorMessage(m_conn)) : QStringLiteral("out of memory");
    close();
    // A server that answers a ping is up: what it refused (a password, a database, a role) stays refused.
    const PGPing ping = PQpingParams(keywords, values, 1);
    // PQPING_NO_ATTEMPT means the parameters themselves were unusable, so waiting won't help. A
    // server that is still starting rejects the ping and counts as Unreachable.
    const bool setup = ping == PQPING_OK || ping == PQPING_NO_ATTEMPT;
    throw PgError(setup ? PgError::Kind::Setup : PgError::Kind::Unreachable,
                  why.isEmpty() ? QStringLiteral("no connection to %1").arg(m_shown) : why);
}

bool PgConnection::isOpen() const {
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

void PgConnection::close() {
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

QString PgConnection::user() const {
    return m_conn ? QString::fromUtf8(PQuser(m_conn)) : QString();
}

// The state of the connection goes before the SQLSTATE: on a broken one the error is Unreachable
// whatever the server last said. Callers copy libpq's message first, since close() frees it.
void PgConnection::failed(const QString &what, const QByteArray &sqlstate) {
    const bool lost = !isOpen();
    if (lost)
        close();
    throw PgError(lost ? PgError::Kind::Unreachable : kindOf(sqlstate), what, sqlstate);
}

QList<PgRow> PgConnection::exec(const char *sql, const QList<QByteArray> &params) {
    open();
    QList<const char *> values;
    // values points into params and owns nothing. Null goes out as NULL, an empty QByteArray as
    // ''.
    for (const QByteArray &p : params)
        values << (p.isNull() ? nullptr : p.constData());
    const Result r(PQexecParams(m_conn, sql, static_cast<int>(params.size()), nullptr, values.constData(),
                                nullptr, nullptr, 0));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char *state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
        const char *message = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(m_conn);
        failed(oneLine(message && *message ? message : PQerrorMessage(m_conn)),
               state ? QByteArray(state) : QByteArray());
    }
    QList<PgRow> rows;
    const int n = PQntuples(r.get());
    const int columns = PQnfields(r.get());
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        PgRow row;
        row.reserve(columns);
        // An empty text stays a non-null QByteArray, so a reader can tell it from NULL.
        for (int c = 0; c < columns; ++c)
            row << (PQgetisnull(r.get(), i, c)
                        ? QByteArray()
                        : QByteArray(PQgetvalue(r.get(), i, c), PQgetlength(r.get(), i, c)));
        rows << row;
    }
    return rows;
}

// work may run several times, so it has to reset whatever it sets outside itself. It must also let
// a PgError through: after a lost connection a further exec() would connect anew and run outside
// the transaction.
void PgConnection::transaction(const std::function<void()> &work) {
    for (int attempt = 1;; ++attempt) {
        exec("BEGIN");
        try {
            work();
            exec("COMMIT");
            return;
        } catch (const PgError &e) {
            // Sent through PQexec() with its result dropped, so that a failing ROLLBACK neither
            // hides the first error nor connects again.
            if (isOpen())
                PQclear(PQexec(m_conn, "ROLLBACK"));
            if (e.kind() != PgError::Kind::Retry || attempt >= kTransactionAttempts)
                throw;
        } catch (...) {
            if (isOpen())
                PQclear(PQexec(m_conn, "ROLLBACK"));
            throw;
        }
    }
}

// LISTEN takes no parameters, so the channel goes into the statement as it stands. It belongs to
// the session: after a new connection it has to be called again.
void PgConnection::listen(const QByteArray &channel) {
    exec(("LISTEN " + channel).constData());
}

int PgConnection::socket() const {
    return m_conn ? PQsocket(m_conn) : -1;
}

QList<std::pair<QByteArray, QByteArray>> PgConnection::takeNotifications() {
    QList<std::pair<QByteArray, QByteArray>> out;
    // PQconsumeInput() reads what has arrived; PQnotifies() below hands out just what is already
    // read. Unlike exec(), nothing here connects again.
    if (!m_conn || !PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK) {
        const QString why = m_conn ? oneLine(PQerrorMessage(m_conn)) : QStringLiteral("not connected");
        close();
        throw PgError(PgError::Kind::Unreachable, why);
    }
    while (PGnotify *n = PQnotifies(m_conn)) {
        out.append({QByteArray(n->relname), QByteArray(n->extra)});
        PQfreemem(n);
    }
    return out;
}
