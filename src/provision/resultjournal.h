#pragma once

#include "unitrecord.h"

#include <QList>
#include <QString>

// The results of units that a database record could not take when they ended, kept on this PC until it can:
// a file of one JSON object per line in the user's data folder, replaced whole and synced to disk at every
// change, so that a result survives a crash or a power cut. Shared by every station and program of this PC
// that writes the same database, under a lock file.
struct JournalEntry {
    QString id; // the result's own id: the database takes each once
    UnitEnd end;
};

class ResultJournal {
public:
    // folder: where the journal lives; key: the database's (its connection, without the password).
    ResultJournal(const QString &folder, const QString &key);

    QString path() const { return m_path; }
    // Throws RecordError when the journal can't be read or written: the result is then kept nowhere.
    void append(const JournalEntry &entry);
    QList<JournalEntry> entries() const;
    // Takes out the entries with these ids, under the lock.
    void remove(const QStringList &ids);

    // The journal's folder in the user's data folder, shared by the command line and the board.
    static QString defaultFolder();

private:
    QList<JournalEntry> read() const;
    void write(const QList<JournalEntry> &entries);
    template <typename F> void locked(F change);

    QString m_path;
};
