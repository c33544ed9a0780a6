#pragma once

#include "provisionsetup.h"
#include "station.h"
#include "timings.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class QThread;

// One run of the board: the setup checked by prepareRun(), then a station per port, each on a thread of its
// own, whose reports come out as signals on this object's thread. Stop asks each unit under way to end after
// its current command; finished() follows once every station has ended, the record unlocked.
class BoardRun : public QObject {
    Q_OBJECT
public:
    BoardRun(const Timings &timings, const QString &defaultPortMapDir, QObject *parent = nullptr);
    ~BoardRun() override; // a run still going is stopped and waited for

    // Throws SetupError (or another std::exception from the checks) when the run can't start; nothing was
    // sent then.
    void start(const ProvisionSetup &setup);
    void stop(); // returns at once; finished() follows
    // Stops and waits here until every station has ended, for an end that can't return to the event loop
    // first (the session's end, the program's).
    void stopAndWait();

    bool running() const { return m_run.plan != nullptr; }
    bool stopping() const { return running() && m_run.plan->stop; }
    QStringList ports() const { return m_run.ports; }
    std::optional<LockHolder> brokenLock() const { return m_run.brokenLock; } // by the setup's --break-lock

signals:
    void statusChanged(const QString &port, const StationStatus &status);
    void unitEnded(const QString &port, const UnitResult &result);
    void finished();

private:
    void stationEnded();

    Timings m_timings;
    QString m_defaultPortMapDir;
    PreparedRun m_run;
    std::vector<std::unique_ptr<Station>> m_stations;
    std::vector<std::unique_ptr<QThread>> m_threads;
    int m_running = 0;
};
