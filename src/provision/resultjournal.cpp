/*
 * Stores unit results as JSON lines in a file chosen by a hash of the database key. A change goes
 * through locked(), which takes the process mutex and then the lock file; inside it the whole list
 * is read, altered in memory and written back. Listing the entries takes the mutex alone.
 */
#include "resultjournal.h"

#include "errors.h"
#include "profilefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QStandardPaths>

namespace {

QMutex g_journals; // the stations of this process take turns; the lock file keeps other processes out

constexpr int kLockWaitMs = 30000;

QJsonObject toJson(const JournalEntry &e) {
    return QJsonObject{{QStringLiteral("id"), e.id},
                       {QStringLiteral("claim"), e.end.claimId},
                       {QStringLiteral("address"), e.end.address},
                       {QStringLiteral("time"), e.end.time},
                       {QStringLiteral("port"), e.end.port},
                       {QStringLiteral("station"), e.end.station},
                       {QStringLiteral("result"), e.end.result},
                       {QStringLiteral("seconds"), e.end.seconds},
                       {QStringLiteral("profile"), e.end.profile},
                       {QStringLiteral("module"), e.end.module}};
}

} // namespace

ResultJournal::ResultJournal(const QString &folder, const QString &key) {
    // The first 16 hex digits of the hash give a fixed-length file name without characters a path
    // can't hold; another key text means another journal.
    const QByteArray sum =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    m_path = QDir(folder).filePath(QStringLiteral("results-%1.jsonl").arg(QString::fromLatin1(sum)));
}

QString ResultJournal::defaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("quillor/journal"));
}

// Takes no lock itself, so callers hold g_journals. One bad line throws, and append() and remove()
// then end before write(), leaving the file as it was.
QList<JournalEntry> ResultJournal::read() const {
    QFile f(m_path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw RecordError(QStringLiteral("cannot read the journal %1: %2").arg(m_path, f.errorString()));
    QList<JournalEntry> entries;
    // Blank lines count too, so the number in the error matches the line in an editor.
    int number = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const auto s = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
        // The values fill UnitEnd by position and must follow its field order. Broken JSON gives
        // an empty object, hence empty strings, which the check below refuses.
        JournalEntry e{s("id"), UnitEnd{s("address"), s("claim"), s("time"), s("port"), s("station"),
                                        s("result"), s("seconds"), s("profile"), s("module")}};
        if (e.id.isEmpty() || e.end.address.isEmpty())
            throw RecordError(
                QStringLiteral("the journal %1: line %2 is not a unit's result").arg(m_path).arg(number));
        entries << e;
    }
    return entries;
}

void ResultJournal::write(const QList<JournalEntry> &entries) {
    QByteArray bytes;
    for (const JournalEntry &e : entries)
        bytes += QJsonDocument(toJson(e)).toJson(QJsonDocument::Compact) + '\n';
    try {
        // Removing from a journal that never existed creates no file; an existing one is emptied
        // instead.
        if (entries.isEmpty() && !QFileInfo::exists(m_path))
            return;
        writeProfileFile(m_path, bytes, true);
    } catch (const QuillorError &e) {
        throw RecordError(QStringLiteral("the journal: ") + QString::fromUtf8(e.what()));
    }
}

// The mutex is not recursive: change must call read() and write(), since entries() in here would
// deadlock.
template <typename F> void ResultJournal::locked(F change) {
    const QMutexLocker inProcess(&g_journals);
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        throw RecordError(
            QStringLiteral("cannot make the journal's folder %1").arg(QFileInfo(m_path).absolutePath()));
    QLockFile lock(m_path + QStringLiteral(".lock"));
    // With 0 a lock never expires by age, however long its holder takes.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(kLockWaitMs))
        throw RecordError(QStringLiteral("the journal %1 stays locked").arg(m_path));
    change();
}

void ResultJournal::append(const JournalEntry &entry) {
    locked([&] {
        QList<JournalEntry> all = read();
        all << entry;
        write(all);
    });
}

QList<JournalEntry> ResultJournal::entries() const {
    const QMutexLocker inProcess(&g_journals);
    return read();
}

// Ids that match no entry are ignored, and the file is rewritten all the same.
void ResultJournal::remove(const QStringList &ids) {
    locked([&] {
        QList<JournalEntry> all = read();
        all.removeIf([&ids](const JournalEntry &e) { return ids.contains(e.id); });
        write(all);
    });
}
