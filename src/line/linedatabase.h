#pragma once

#include "pgrecord.h"
#include "resultjournal.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <optional>

class DatabaseListener;

// A database record as the board follows it, live. On a thread of its own, so that a server that doesn't
// answer never holds up the window: a connection of its own listens on quillor_units and quillor_stations,
// and what the server notifies is read as it comes (a socket notifier, no polling): the rows changed since
// the last change read, the stations' heartbeats. A lost connection is said in words and tried again every
// couple of seconds, then everything missed is read. The stations are read again every few seconds as well,
// for a station whose heartbeat stopped to show as silent.
class LineDatabase : public QObject {
    Q_OBJECT
public:
    explicit LineDatabase(QObject *parent = nullptr);
    ~LineDatabase() override;

    // The record to follow: a connection (isDatabaseRecord()), or empty for none. The same one again changes
    // nothing.
    void follow(const QString &conninfo);
    bool following() const { return !m_conninfo.isEmpty(); }
    QString shown() const { return m_shown; } // the connection without its password

    // Every row as last read, in the order they first came, and their times (timesOf()).
    const QList<RecordRow> &rows() const { return m_rows; }
    const QList<qint64> &times() const { return m_times; }
    const QList<StationBeat> &stations() const { return m_stations; }
    // What is wrong with the connection now, in words; empty while it is up.
    QString error() const { return m_error; }
    // This PC's results that wait in its journal for this database.
    int waitingResults() const;

signals:
    void rowsChanged();
    void stationsChanged();
    void errorChanged();

private:
    void rowsRead(const QList<RecordRow> &changed);

    QString m_conninfo;
    QString m_shown;
    std::optional<ResultJournal> m_journal;
    QThread m_thread;
    DatabaseListener *m_listener; // lives on m_thread
    QList<RecordRow> m_rows;
    QList<qint64> m_times;
    QHash<QString, qsizetype> m_byAddress;
    QList<StationBeat> m_stations;
    QString m_error;
    int m_generation = 0; // of the connection followed: what the listener read of another is dropped
};
