/*
 * Keeps the provisioning record, a CSV file with one row per adapter address, and lets threads and
 * processes change it in turn. update() takes this process's mutex, then the lock file, reads and
 * checks the rows anew, hands them to the caller's function and writes the whole file back if that
 * returns true. rows() itself takes neither lock. parse() and serialize() must agree on the column
 * order; the two older headers are still read, but only the newest is written. Failures to read,
 * lock or write reach the caller as RecordError.
 */
#include "provisionrecord.h"

#include "errors.h"
#include "module.h"
#include "owneronly.h"
#include "profilefile.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <mutex>

// Each newer header only adds a column at the end (8, 9, then 10), so a field keeps its index in
// all three. The definitions build on one another and must stay in this order.
const QString ProvisionRecord::kOlderHeader =
    QStringLiteral("time,port,address,name,pin,result,seconds,profile");
const QString ProvisionRecord::kPinFileHeader = kOlderHeader + QStringLiteral(",pinfile");
const QString ProvisionRecord::kHeader = kPinFileHeader + QStringLiteral(",module");

namespace {

// QLockFile keeps other processes out; the stations of this process take turns here first.
QMutex g_inProcess;

// One budget for both waits in update(): time spent waiting for the mutex is taken off the wait
// for the lock file.
constexpr int kLockWaitMs = 60000;
constexpr int kLockPollMs = 50; // how often a wait for the lock looks again, and at its stop

std::optional<LockHolder> holderOf(QLockFile &lock, const QString &lockPath) {
    LockHolder h;
    if (!lock.getLockInfo(&h.pid, &h.host, &h.program))
        return std::nullopt;
    h.since = QFileInfo(lockPath).lastModified();
    return h;
}

QString quoted(const QString &field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')))
        return field;
    // The field a,"b becomes "a,""b", which splitLine() turns back; a field with neither comma nor
    // quote is written as it is.
    return QLatin1Char('"') + QString(field).replace(QStringLiteral("\""), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// One CSV line into its fields; nothing when its quotes are not closed.
std::optional<QStringList> splitLine(const QString &line) {
    QStringList fields;
    QString field;
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (inQuotes) {
            // Inside quotes, two quotes stand for one literal quote, and the second is skipped.
            // This must be tested before the single quote, which ends the quoted part.
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            // Only a quote at the start of a field opens quoting; one further in is kept as text.
            inQuotes = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    if (inQuotes)
        return std::nullopt;
    // The last field has no comma after it and is added here, so x,"a,b", gives three fields: x,
    // then a,b, then an empty one.
    fields << field;
    return fields;
}

QString checkRow(const RecordRow &r) {
    static const QRegularExpression address(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    static const QRegularExpression seconds(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    static const QRegularExpression profile(QStringLiteral("^[0-9a-f]{12}$"));
    if (!QDateTime::fromString(r.time, Qt::ISODate).isValid())
        return QStringLiteral("the time \"%1\" is not an ISO 8601 time").arg(r.time);
    if (!address.match(r.address).hasMatch())
        return QStringLiteral("\"%1\" is not a Bluetooth address").arg(r.address);
    if (r.name.isEmpty())
        return QStringLiteral("the name is empty");
    if (!r.provisioned() && !(r.result.startsWith(QLatin1String("failed: ")) && r.result.size() > 8))
        return QStringLiteral("the result \"%1\" is not ok, verified or failed: reason").arg(r.result);
    if (!seconds.match(r.seconds).hasMatch())
        return QStringLiteral("the seconds \"%1\" are not a number").arg(r.seconds);
    if (!profile.match(r.profile).hasMatch())
        return QStringLiteral("the profile \"%1\" is not 12 hex digits").arg(r.profile);
    // Empty is let through, as rows under the oldest header have no such field; the same holds for
    // the module below.
    if (!r.pinFile.isEmpty() && !PinFileRef::parse(r.pinFile))
        return QStringLiteral("the PIN file \"%1\" is not SHA-256:LINE/LINES").arg(r.pinFile);
    if (!r.module.isEmpty() && !moduleFromId(r.module))
        return QStringLiteral("the module \"%1\" is not one of %2")
            .arg(r.module, moduleIds().join(QStringLiteral(", ")));
    return {};
}

} // namespace

std::optional<PinFileRef> PinFileRef::parse(const QString &field) {
    // With at most nine digits, the largest value, 999999999, fits an int, so toInt() can't fail.
    // Neither number can be 0, which lets callers index with line - 1. The line is not checked
    // against the line count.
    static const QRegularExpression form(
        QStringLiteral("^([0-9a-f]{64}):([1-9][0-9]{0,8})/([1-9][0-9]{0,8})$"));
    const QRegularExpressionMatch m = form.match(field);
    if (!m.hasMatch())
        return std::nullopt;
    return PinFileRef{m.captured(1), m.captured(2).toInt(), m.captured(3).toInt()};
}

QString PinFileRef::text() const {
    return QStringLiteral("%1:%2/%3").arg(sha256).arg(line).arg(lines);
}

ProvisionRecord::ProvisionRecord(const QString &path, bool ownerOnly)
    : m_path(path), m_ownerOnly(ownerOnly) {}

QByteArray ProvisionRecord::serialize(const QList<RecordRow> &rows) {
    // The newest header is written whatever header was read, so the first change to an older
    // record brings it to the present form, with the fields it lacked left empty.
    QString text = kHeader + QLatin1Char('\n');
    for (const RecordRow &r : rows) {
        QStringList fields{r.time,   r.port,    r.address, r.name,    r.pin,
                           r.result, r.seconds, r.profile, r.pinFile, r.module};
        for (QString &f : fields)
            f = quoted(f);
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QList<RecordRow> ProvisionRecord::parse(const QByteArray &bytes) {
    // A record saved by a spreadsheet or Notepad: a byte order mark before the header, CR line ends, spaces
    // or tabs at a line's end. It is read as meant, and written back as every record is, without them.
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    const QString text = QString::fromUtf8(body);
    // Bytes that are not UTF-8 become replacement characters when decoded and don't encode back to
    // themselves, so the round trip finds them.
    if (text.toUtf8() != body)
        throw RecordError(QStringLiteral("it is not UTF-8 text"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A complete file ends in a line feed and so leaves an empty last piece; text there means that
    // the last row may have been cut off.
    if (lines.last().isEmpty())
        lines.removeLast();
    else
        throw RecordError(QStringLiteral("its last line is not complete"));
    // Done before the header is compared, since a CR left on it would make it match none of the
    // three.
    for (QString &l : lines) {
        while (l.endsWith(QLatin1Char('\r')) || l.endsWith(QLatin1Char(' ')) || l.endsWith(QLatin1Char('\t')))
            l.chop(1);
    }
    if (lines.isEmpty() ||
        (lines.first() != kHeader && lines.first() != kPinFileHeader && lines.first() != kOlderHeader))
        throw RecordError(
            QStringLiteral("it is not a provisioning record: its first line is not \"%1\"").arg(kHeader));
    const qsizetype fieldCount = lines.first().count(QLatin1Char(',')) + 1;
    QList<RecordRow> rows;
    QHash<QString, int> lineOfAddress;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const int lineNumber = static_cast<int>(i) + 1;
        const std::optional<QStringList> f = splitLine(lines[i]);
        if (!f || f->size() != fieldCount)
            throw RecordError(QStringLiteral("line %1 does not have the %2 fields of the header")
                                  .arg(lineNumber)
                                  .arg(fieldCount));
        // value() gives an empty string for a column an older record lacks, where at() would be
        // out of range. The empty braces fill a member the file doesn't store. In upper case, two
        // spellings of one address count as a repeat below.
        RecordRow r{f->at(0), f->at(1), f->at(2).toUpper(), f->at(3), f->at(4),   f->at(5),
                    f->at(6), f->at(7), f->value(8),        {},       f->value(9)};
        if (const QString why = checkRow(r); !why.isEmpty())
            throw RecordError(QStringLiteral("line %1: %2").arg(lineNumber).arg(why));
        if (lineOfAddress.contains(r.address))
            throw RecordError(QStringLiteral("line %1 repeats the address of line %2")
                                  .arg(lineNumber)
                                  .arg(lineOfAddress.value(r.address)));
        lineOfAddress.insert(r.address, lineNumber);
        rows << r;
    }
    return rows;
}

QList<RecordRow> ProvisionRecord::rows() const {
    QFile f(m_path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw RecordError(QStringLiteral("cannot read %1: %2").arg(m_path, f.errorString()));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw RecordError(QStringLiteral("cannot read %1: %2").arg(m_path, f.errorString()));
    // An empty file counts as a record with no rows yet; parse() would refuse it for lack of a
    // header.
    if (bytes.isEmpty())
        return {};
    try {
        return parse(bytes);
    } catch (const RecordError &e) {
        throw RecordError(QStringLiteral("%1: %2").arg(m_path, e.message()));
    }
}

QString LockHolder::text() const {
    QString t = QStringLiteral("%1 on host %2 (pid %3)")
                    .arg(program.isEmpty() ? QStringLiteral("a program") : program,
                         host.isEmpty() ? QStringLiteral("unknown") : host)
                    .arg(pid);
    if (since.isValid())
        t += QStringLiteral(" since ") + since.toString(since.date() == QDate::currentDate()
                                                            ? QStringLiteral("HH:mm:ss")
                                                            : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return t;
}

std::optional<LockHolder> ProvisionRecord::lockHolder() const {
    // Only asks: the lock is not taken through this object, so destroying it leaves the holder's
    // lock file alone.
    QLockFile lock(lockPath());
    return holderOf(lock, lockPath());
}

std::optional<LockHolder> ProvisionRecord::breakLock() {
    const std::optional<LockHolder> holder = lockHolder();
    // A lock file can exist without readable holder data; it is still removed then, and an empty
    // LockHolder tells the caller that there was one.
    if (!holder && !QFileInfo::exists(lockPath()))
        return std::nullopt;
    QFile file(lockPath());
    if (!file.remove() && file.exists())
        throw RecordError(QStringLiteral("cannot remove %1: %2").arg(lockPath(), file.errorString()));
    return holder.value_or(LockHolder{});
}

// Doesn't wait: when another station or program has the lock, it returns without creating
// anything, and a later write makes the file.
void ProvisionRecord::createIfMissing() {
    const auto missing = [this] { return !QFileInfo::exists(m_path) || QFileInfo(m_path).size() == 0; };
    if (!missing() || !g_inProcess.tryLock())
        return;
    std::unique_lock<QMutex> inProcess(g_inProcess, std::adopt_lock);
    QLockFile lock(lockPath());
    lock.setStaleLockTime(0);
    // Looked at again under the lock, since another process may have written the record after the
    // first look, and writing no rows would wipe it.
    if (lock.tryLock(0) && missing())
        write({}, {});
}

void ProvisionRecord::update(const std::function<bool(QList<RecordRow> &)> &change,
                             const std::function<void(const QString &)> &notice, const LockWait &wait) {
    // Both waits, the other stations' turns and another program's lock, look at the stop every few
    // milliseconds and say who holds the lock.
    const auto stopped = [&wait] { return wait.stop && wait.stop->load(); };
    QElapsedTimer waited;
    waited.start();
    while (!g_inProcess.tryLock(kLockPollMs)) {
        if (stopped())
            throw RecordError(QStringLiteral("stopped while waiting for the record %1").arg(m_path));
        if (waited.elapsed() >= kLockWaitMs)
            throw RecordError(QStringLiteral("%1 stayed busy with another station").arg(m_path));
    }
    // The loop above left the mutex locked; adopting it frees it on each way out, throws included.
    // The lock file is declared after it and so is released first.
    std::unique_lock<QMutex> inProcess(g_inProcess, std::adopt_lock);
    QLockFile lock(lockPath());
    // Held for a read and a write only; a lock is stale only when its process on this host has gone.
    lock.setStaleLockTime(0);
    std::optional<LockHolder> told;
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError)
            throw RecordError(QStringLiteral("cannot lock %1: cannot create %2").arg(m_path, lockPath()));
        const std::optional<LockHolder> holder = holderOf(lock, lockPath());
        const QString who = holder ? holder->text() : QStringLiteral("another program");
        if (holder && wait.waiting && (!told || told->text() != who)) {
            told = holder;
            wait.waiting(*holder);
        }
        if (stopped())
            throw RecordError(
                QStringLiteral("stopped while %1 was locked by %2; nothing was written").arg(m_path, who));
        if (waited.elapsed() >= kLockWaitMs)
            throw RecordError(QStringLiteral("%1 is locked by %2").arg(m_path, who));
        QThread::msleep(kLockPollMs);
    }
    // Read only now, under both locks, so change gets the rows as the last writer left them. It
    // must not call update() itself: the mutex is not recursive, so that call would wait out its
    // time and throw.
    QList<RecordRow> now = rows();
    if (change(now))
        write(now, notice);
}

// Both callers hold the mutex and the lock file: the whole file is replaced by rows, so without
// them a change another writer made after the read would be lost.
void ProvisionRecord::write(const QList<RecordRow> &rows,
                            const std::function<void(const QString &)> &notice) {
    // A record that holds a PIN in clear is its owner's alone, whatever the run that writes it keeps; one
    // that is owner-only stays so.
    const bool ownerOnly =
        m_ownerOnly ||
        std::any_of(rows.begin(), rows.end(), [](const RecordRow &r) { return r.holdsPinInClear(); }) ||
        (QFileInfo::exists(m_path) && othersMayAccess(m_path).isEmpty());
    try {
        writeProfileFile(m_path, serialize(rows), ownerOnly, notice);
    } catch (const QuillorError &e) {
        throw RecordError(QString::fromUtf8(e.what()));
    }
    syncFolder(QFileInfo(m_path).absolutePath());
}
