#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

// One unit's log entries in a file of their own beside the record, <record>.logs/<address>-<time>.log: the
// address's colons as '-', so that the name does for Windows too, and the local time as yyyyMMdd-HHmmss.
// Entries before the unit's address is known are kept and go to its file first. The folder and the file are
// their owner's alone when the record is. A file that can't be made or written is given up for its unit;
// nothing else stops.
class UnitLog {
public:
    // ownerOnly: the record is to be its owner's alone, even before it exists.
    UnitLog(const QString &recordPath, bool ownerOnly);

    void add(QByteArrayView entry); // one entry, its line end added
    // The unit's address is known: its file is made and what was kept goes to it.
    void begin(const QString &address);
    // The unit's row is finished: its last entry, and its file is closed.
    void finish(QByteArrayView entry);
    void drop(); // between units: what was kept belongs to no unit
    // Why a file could not be made or written, the first time one failed; empty before and once taken.
    QString takeFailure();

    QString folder() const { return m_folder; }

private:
    void write(const QByteArray &bytes);
    void failed(const QString &why);
    bool recordOwnerOnly() const;
    void followRecord();

    QString m_record;
    QString m_folder;
    bool m_ownerOnly;
    QFile m_file;
    QByteArray m_kept;
    bool m_givenUp = false; // the unit's file failed: the rest of its entries go nowhere
    QString m_failure;      // the first failure of any unit
    bool m_told = false;    // and it was taken
};
