#pragma once

// A connection to a PostgreSQL server through libpq, PostgreSQL's own client library: statements with
// parameters, transactions retried as the server asks, notifications, and its failures sorted by what mends
// them.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>

struct pg_conn;

// Whether a record names a PostgreSQL database rather than a file: a libpq URI ("postgresql://..." or
// "postgres://...") or a libpq keyword string ("service=line1", "host=db1 dbname=line").
bool isDatabaseRecord(const QString &record);
// The connection as it may be shown in any output, log, title or record: the URI or keywords with any
// password taken out ("postgresql://line@db1:5432/line?sslmode=verify-full"). Text that libpq can't parse is
// shown as
// "(a connection libpq cannot read)", never as given.
QString shownConnection(const QString &conninfo);

class PgError : public std::runtime_error {
public:
    enum class Kind {
        Unreachable, // no server answers, or the connection was lost: may mend itself
        Setup,       // a wrong password, a missing database or role, a connection libpq can't read: won't
        Retry,       // a serialization failure or deadlock: the transaction is tried again
        Unique,      // a unique constraint refused a row
        Other,
    };
    PgError(Kind kind, const QString &message, const QByteArray &sqlstate = {})
        : std::runtime_error(message.toStdString()), m_kind(kind), m_sqlstate(sqlstate) {}
    Kind kind() const { return m_kind; }
    QByteArray sqlstate() const { return m_sqlstate; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
    QByteArray m_sqlstate;
};

// A value of a row; SQL NULL is a null QByteArray.
using PgRow = QList<QByteArray>;

class PgConnection {
public:
    explicit PgConnection(const QString &conninfo);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Connects when not connected. Throws PgError: Unreachable when no server answers (it may come later),
    // Setup when one answers and refuses (password, database, role) or the connection can't be read.
    void open();
    bool isOpen() const;
    void close();
    // Runs one statement; a null QByteArray parameter is NULL. Throws PgError; a lost connection is closed.
    QList<PgRow> exec(const char *sql, const QList<QByteArray> &params = {});
    // Runs work in a transaction and commits, again from the start after a serialization failure or a
    // deadlock (a few times); anything else it throws rolls it back and goes on up.
    void transaction(const std::function<void()> &work);

    // Notifications: listen() once connected; socket() to wait on; takeNotifications() reads what came, as
    // the channel and payload of each. A lost connection throws PgError Unreachable.
    void listen(const QByteArray &channel);
    int socket() const;
    QList<std::pair<QByteArray, QByteArray>> takeNotifications();

    QString shown() const { return m_shown; }
    QString user() const; // the role connected as, once connected

private:
    [[noreturn]] void failed(const QString &what, const QByteArray &sqlstate);

    QString m_conninfo;
    QString m_shown;
    pg_conn *m_conn = nullptr;
};
