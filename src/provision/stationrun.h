#pragma once

#include "provisionsetup.h"
#include "station.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QThread;

// How one station of a run ended.
struct StationEnd {
    QString port;
    bool neverOpened = false; // its port was never opened
    int failures = 0;         // units that failed
    int labelFailures = 0;    // units that are fine but have no label
};

// One provision run: the setup checked by prepareRun(), then a station per port, each on a thread of its own,
// whose reports come out as signals on this object's thread. Stop asks each unit under way to end after its
// current command; finished() follows once every station has ended and said all it had to say, the record
// unlocked.
class StationRun : public QObject {
    Q_OBJECT
public:
    explicit StationRun(QObject *parent = nullptr);
    ~StationRun() override; // a run still going is stopped and waited for

    // Checks the setup with prepareRun() and starts it. Throws SetupError (or another std::exception from the
    // checks) when the run can't start; nothing was sent then.
    void start(const ProvisionSetup &setup, const Timings &timings, const QString &defaultPortMapDir);
    // Starts a run already checked; does nothing while a run goes on.
    void start(PreparedRun run);
    void stop(); // returns at once; finished() follows
    // Stops and waits here until every station has ended, for an end that can't return to the event loop
    // first (the session's end, the program's).
    void stopAndWait();

    bool running() const { return m_run.plan != nullptr; }
    bool stopping() const { return running() && m_run.plan->stop; }
    QStringList ports() const { return m_run.ports; }
    std::optional<LockHolder> brokenLock() const { return m_run.brokenLock; } // by the setup's --break-lock
    // The stations of the last run that ended, in the order of its ports; kept until the next start.
    QList<StationEnd> ends() const { return m_ends; }

signals:
    void logLine(const QString &port, const QString &line); // the sessions' timestamped log entries
    void statusChanged(const QString &port, const StationStatus &status);
    void unitEnded(const QString &port, const UnitResult &result);
    void finished();

private:
    void stationEnded();

    PreparedRun m_run;
    std::vector<std::unique_ptr<Station>> m_stations;
    std::vector<std::unique_ptr<QThread>> m_threads;
    int m_running = 0;
    QList<StationEnd> m_ends;
};
