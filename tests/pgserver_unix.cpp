#include "pgserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

namespace {

constexpr int kMissing = 5;       // scripts/pg-server: PostgreSQL is not installed
constexpr int kScriptMs = 300000; // a start on a loaded machine, with its retries

QString readTrimmed(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

void setWhy(QString *why, const QString &text) {
    if (why)
        *why = text;
}

} // namespace

PgServer::PgServer() {
    // When the test runs as root the server runs as nobody, who must reach the folder inside this one.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                            QFileDevice::ExeOther);
}

PgServer::~PgServer() {
    if (m_started)
        stop(true);
}

QString PgServer::folder() const {
    return QDir(m_dir.path()).filePath(QStringLiteral("pg"));
}

int PgServer::script(const QStringList &args, QString *out, QString *err) const {
    QProcess p;
    p.start(QStringLiteral(QUILLOR_PG_SERVER), args);
    if (!p.waitForStarted()) {
        *err = QStringLiteral("cannot run %1: %2").arg(QStringLiteral(QUILLOR_PG_SERVER), p.errorString());
        return -1;
    }
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(kScriptMs);
    *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    *err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (!finished) {
        p.kill();
        p.waitForFinished();
        *err = QStringLiteral("%1 %2 did not end in %3 s; it said: %4")
                   .arg(QStringLiteral(QUILLOR_PG_SERVER), args.join(u' '))
                   .arg(kScriptMs / 1000)
                   .arg(*err);
        return -1;
    }
    if (p.exitStatus() != QProcess::NormalExit) {
        *err = QStringLiteral("%1 %2 crashed; it said: %3")
                   .arg(QStringLiteral(QUILLOR_PG_SERVER), args.join(u' '), *err);
        return -1;
    }
    return p.exitCode();
}

bool PgServer::readFiles(QString *why) {
    const QDir dir(folder());
    m_uri = readTrimmed(dir.filePath(QStringLiteral("uri")));
    m_password = readTrimmed(dir.filePath(QStringLiteral("password")));
    m_limitedUri = readTrimmed(dir.filePath(QStringLiteral("limited-uri")));
    bool ok = false;
    m_port = readTrimmed(dir.filePath(QStringLiteral("port"))).toInt(&ok);
    if (m_uri.isEmpty() || m_password.isEmpty() || m_limitedUri.isEmpty() || !ok) {
        setWhy(why, QStringLiteral("the server started, but its files in %1 are incomplete").arg(folder()));
        return false;
    }
    return true;
}

bool PgServer::start(QString *why) {
    m_missing = false;
    if (!m_dir.isValid()) {
        setWhy(why, QStringLiteral("no temporary folder for the server: %1").arg(m_dir.errorString()));
        return false;
    }
    // A start that fails half way may leave a server running: the destructor stops whatever there is.
    m_started = true;
    QString out, err;
    const int status = script({QStringLiteral("start"), folder()}, &out, &err);
    if (status != 0) {
        m_missing = status == kMissing;
        setWhy(why,
               err.isEmpty() ? QStringLiteral("scripts/pg-server start failed (exit %1)").arg(status) : err);
        return false;
    }
    return readFiles(why);
}

bool PgServer::stop(bool immediate, QString *why) {
    QString out, err;
    const QStringList args{QStringLiteral("stop"), folder(),
                           immediate ? QStringLiteral("immediate") : QStringLiteral("fast")};
    if (script(args, &out, &err) != 0) {
        setWhy(why, err);
        return false;
    }
    return true;
}

bool PgServer::restart(QString *why) {
    QString out, err;
    if (script({QStringLiteral("restart"), folder()}, &out, &err) != 0) {
        setWhy(why, err);
        return false;
    }
    return readFiles(why);
}

bool PgServer::isRunning() const {
    QString out, err;
    return script({QStringLiteral("status"), folder()}, &out, &err) == 0;
}

QString PgServer::uriWithoutPassword() const {
    QUrl url(m_uri);
    url.setPassword({});
    return url.toString();
}

QString PgServer::sql(const QString &statement, const QString &database) const {
    return sql(QStringList{statement}, database);
}

QString PgServer::sql(const QStringList &statements, const QString &database) const {
    QString out, err;
    if (script(QStringList{QStringLiteral("psql"), folder(), QStringLiteral("-d"), database} + statements,
               &out, &err) != 0) {
        qWarning("the SQL failed: %s", qPrintable(err));
        return {};
    }
    return out.isNull() ? QStringLiteral("") : out;
}
