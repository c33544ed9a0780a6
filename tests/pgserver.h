#pragma once

// A real PostgreSQL server of a test's own: scripts/pg-server makes it in a temporary folder, on 127.0.0.1
// and a free port, run as nobody when the test runs as root; the destructor stops it and the folder goes with
// it. Over TCP the role quillor (owner of the database quillor) and the role limited (may connect to
// limited_db, may create nothing there) log in with their passwords; sql() runs statements as the superuser.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PgServer {
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Makes the server and starts it; false with the reason when it could not, and missing() tells whether
    // that was because PostgreSQL is not installed (a test then skips, see QUILLOR_PG_START).
    bool start(QString *why);
    bool missing() const { return m_missing; }
    // Stops it: cleanly (fast), or at once as a crash would (immediate); true when it is stopped.
    bool stop(bool immediate = false, QString *why = nullptr);
    // Starts it again on the same port with the same data.
    bool restart(QString *why = nullptr);
    bool isRunning() const;

    // postgresql://quillor:PASSWORD@127.0.0.1:PORT/quillor, and the same without the password.
    QString uri() const { return m_uri; }
    QString uriWithoutPassword() const;
    QString password() const { return m_password; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("quillor"); }
    QString database() const { return QStringLiteral("quillor"); }
    // postgresql://limited:PASSWORD@127.0.0.1:PORT/limited_db: a role without the right to create anything.
    QString limitedUri() const { return m_limitedUri; }
    // The folder of the server: its data, its socket and its log, server.log.
    QString folder() const;

    // Runs the statements as the superuser in the database given, each on its own; their rows, one a line,
    // the columns separated by '|'. A null string when one failed, with the server's message as a warning.
    QString sql(const QString &statement, const QString &database = QStringLiteral("quillor")) const;
    QString sql(const QStringList &statements, const QString &database = QStringLiteral("quillor")) const;

private:
    // Runs scripts/pg-server with the arguments; its exit status, or -1 when it did not run to its end.
    int script(const QStringList &args, QString *out, QString *err) const;
    bool readFiles(QString *why);

    QTemporaryDir m_dir;
    bool m_started = false;
    bool m_missing = false;
    QString m_uri;
    QString m_password;
    QString m_limitedUri;
    int m_port = 0;
};

// Starts the PgServer given, skips the test when PostgreSQL is not installed, fails it when the server does
// not start.
#define QUILLOR_PG_START(server)                                                                             \
    do {                                                                                                     \
        QString pgWhy_;                                                                                      \
        if (!(server).start(&pgWhy_)) {                                                                      \
            if ((server).missing())                                                                          \
                QSKIP(qPrintable(pgWhy_));                                                                   \
            QFAIL(qPrintable(pgWhy_));                                                                       \
        }                                                                                                    \
    } while (false)
