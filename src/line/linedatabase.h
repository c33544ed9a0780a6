#pragma once

#include "pgconnection.h"
#include "pgrecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// A database record as the board follows it, live: a connection of its own listens on quillor_units and
// quillor_stations, and what the server notifies is read as it comes (a socket notifier, no polling): the
// rows changed since the last change read, the stations' heartbeats. A lost connection is said in words and
// tried again every couple of seconds, then everything missed is read. The stations are read again every few
// seconds as well, for a station whose heartbeat stopped to show as silent.
class LineDatabase : public QObject {
    Q_OBJECT
public:
    explicit LineDatabase(QObject *parent = nullptr);
    ~LineDatabase() override;

    // The record to follow: a connection (isDatabaseRecord()), or empty for none. The same one again changes
    // nothing.
    void follow(const QString &conninfo);
    bool following() const { return m_record != nullptr; }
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
    void connectNow();
    void notified();
    void readRows(QSet<QString> notified = {});
    void readStations();
    void lost(const QString &why, bool unreachable);
    void setError(const QString &error);

    QString m_conninfo;
    QString m_shown;
    std::unique_ptr<PgRecord> m_record; // for reading: its own connection, apart from the listener
    std::unique_ptr<PgConnection> m_listener;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
    QTimer m_stationsTimer;
    qint64 m_change = 0;
    QList<RecordRow> m_rows;
    QList<qint64> m_times;
    QHash<QString, qsizetype> m_byAddress;
    QList<StationBeat> m_stations;
    QString m_error;
};
