#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

// One row of the record: one adapter, by its Bluetooth address.
struct RecordRow {
    QString time; // ISO 8601 with the UTC offset
    QString port;
    QString address; // "00:1A:7D:DA:71:13"
    QString name;
    QString pin;    // the PIN in clear, "#N" (line N of the PIN file), or empty
    QString result; // "ok", "verified" or "failed: reason"
    QString seconds;
    QString profile; // the first 12 hex digits of the profile's SHA-256
    QString pinFile; // for a PIN from a PIN file: see PinFileRef; otherwise empty
    QString station; // a database's rows: the station that worked on it last (host and port); a file's: empty
    QString module;  // the module family it was provisioned as (moduleId()); empty in older records

    bool provisioned() const { return result == QLatin1String("ok") || result == QLatin1String("verified"); }
    bool holdsPinInClear() const { return !pin.isEmpty() && !pin.startsWith(QLatin1Char('#')); }
};

// The pinfile field of a record row, "<SHA-256 hex>:<N>/<M>": the row's PIN came from line N of a file of M
// lines with that SHA-256. Of the file, the record holds that and no more: no hash of a line, from which a
// short PIN could be found by trying them all.
struct PinFileRef {
    QString sha256;
    int line = 0;
    int lines = 0;
    static std::optional<PinFileRef> parse(const QString &field);
    QString text() const;
};

// The record is not ours, is malformed, or can't be read, locked or written.
class RecordError : public std::runtime_error {
public:
    explicit RecordError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Who holds a record's lock, as its lock file says: the lock file is the one Qt's QLockFile writes (process
// id, program, host), so that every version reads it; since when is the file's own time.
struct LockHolder {
    qint64 pid = 0;
    QString program;
    QString host;
    QDateTime since; // local time; invalid when unknown
    // "quillor-line on host bench-7 (pid 4242) since 14:03:11"
    QString text() const;
};

// How a change of the record waits: for a lock that another program or station holds, or for a database
// that can't be reached. stop ends the wait (the change then throws RecordError and changes nothing); waiting
// hears who holds the lock, once per holder; unreachable hears why the database can't be reached, once per
// reason; notice hears of a replace that waits for another program holding the file (Windows).
struct LockWait {
    const std::atomic<bool> *stop = nullptr;
    std::function<void(const LockHolder &)> waiting;
    std::function<void(const QString &)> unreachable;
    std::function<void(const QString &)> notice;
};

// The CSV file of provisioned units, shared by every station of a process and by other processes.
//
// Every change runs under an exclusive lock (a lock file beside the record; one left by a process that died
// is taken over) and re-reads the file first, so that what another process wrote meanwhile counts. The file
// is then replaced whole: a new file is written and synced, renamed over the old one, and the folder synced,
// so that after a crash at any moment the record is the old one or the new one, never a part.
class ProvisionRecord {
public:
    static const QString kHeader; // "time,port,address,name,pin,result,seconds,profile,pinfile,module"
    // Records of earlier versions, read as they are (their rows without a module) and written in the form of
    // kHeader at their next change: without pinfile, and without module.
    static const QString kOlderHeader;
    static const QString kPinFileHeader;

    // ownerOnly: the record is to hold PINs in clear and is created readable by its owner only. A record
    // that holds a PIN in clear is written so anyway.
    ProvisionRecord(const QString &path, bool ownerOnly);

    QString path() const { return m_path; }
    bool ownerOnly() const { return m_ownerOnly; } // as asked; one that holds a PIN in clear is so anyway
    // The rows as the file holds them now; none when it does not exist yet. Throws RecordError.
    QList<RecordRow> rows() const;
    // Under the lock: the rows as they are now to change; when change returns true the file is replaced by
    // what it left. Throws RecordError (the file is left as it was), and lets change's exceptions through.
    // notice hears of a replace that waits for another program holding the file (Windows).
    // wait: see LockWait; without a stop the wait ends only after a minute.
    void update(const std::function<bool(QList<RecordRow> &rows)> &change,
                const std::function<void(const QString &)> &notice = {}, const LockWait &wait = {});
    // Makes the record (its header) when it is missing or empty, without waiting: when another holds the lock
    // it is left to the first update. Throws RecordError.
    void createIfMissing();

    QString lockPath() const { return m_path + QStringLiteral(".lock"); }
    // Who holds the lock now; nothing when no one does.
    std::optional<LockHolder> lockHolder() const;
    // Removes the lock file, whoever holds it, for an operator who knows that its holder is gone (a lock from
    // another host can't be judged from here). Returns who held it; nothing when no one did. Throws
    // RecordError when the file can't be removed.
    std::optional<LockHolder> breakLock();

    // The text of a record and its rows; parse throws RecordError naming the line at fault.
    static QByteArray serialize(const QList<RecordRow> &rows);
    static QList<RecordRow> parse(const QByteArray &bytes);

private:
    void write(const QList<RecordRow> &rows, const std::function<void(const QString &)> &notice);

    QString m_path;
    bool m_ownerOnly;
};

// Syncs a folder's entries to disk, so that a file renamed in it stays renamed after a crash. Best effort: a
// system without it (Windows syncs the rename with the file) does nothing.
void syncFolder(const QString &folder);
