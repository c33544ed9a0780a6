#pragma once

#include "adaptersession.h"
#include "label.h"
#include "namepattern.h"
#include "paramvalues.h"
#include "pinsource.h"
#include "profile.h"
#include "stationreport.h"
#include "timings.h"
#include "unitlog.h"
#include "unitrecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// What every station of one provision run works with; read-only while they run, but for stop.
struct ProvisionPlan {
    Timings timings;
    std::optional<Module> module = Module::Rs232; // none: each unit's module is found by detection
    QString portMapDir;
    Profile profile;
    QString profileHash; // the first 12 hex digits of the profile file's SHA-256
    NamePattern pattern;
    qint64 first = 1;
    PinSource pins;
    UnitRecord *record = nullptr;
    bool once = false;
    int waitSeconds = -1; // how long a station waits for an adapter; -1: as long as it takes
    bool reprovision = false;
    LabelSettings labels;               // a label per unit that ends ok or verified, when enabled
    std::atomic<bool> stop{false};      // an end was asked for: each unit ends after its current command
    std::atomic<bool> noNewUnit{false}; // the PIN file ran out, or the record failed: units under way end
};

// One port of a provision run, on a thread of its own: it waits for an adapter, provisions or verifies it,
// records it, waits until it is gone, and starts over. A station named "socket:<location>" works on whatever
// port is in that USB socket each time it waits for an adapter, so that a cable plugged in again and numbered
// anew by the system is found again. Its session and port live on its thread, whose event
// loop runs the session's waits, so that stations never wait on each other; what it has to say goes to the
// main thread as signals.
class Station : public QObject {
    Q_OBJECT
public:
    // port: the station's name as given (a port, or "socket:<location>"), which its signals carry
    Station(ProvisionPlan &plan, const QString &port, const LineSettings &settings);
    ~Station() override;

    QString port() const { return m_port; }
    bool neverOpened() const { return m_neverOpened; }
    int failures() const { return m_failures; }
    int labelFailures() const { return m_labelFailures; } // units that are fine but have no label

public slots:
    void run(); // on the station's thread; emits finished() at its end

signals:
    void logLine(const QString &port, const QString &line); // the session's timestamped log entries
    void statusChanged(const QString &port, const StationStatus &status);
    void unitEnded(const QString &port, const UnitResult &result);
    void finished();

private:
    bool waitForAdapter();
    bool openQuietly();
    bool inSocket(); // a socket station: the port in its socket now is the one it works on; false: none
    void provisionUnit();
    void writeUnit(const Profile &target, const ParameterRead &before);
    void waitUntilGone();
    void sleep(int ms);
    void report(StationState state, const QString &step = {}, const QString &why = {}, double seconds = -1);
    void ended(UnitResult::Outcome outcome, const QString &address, const QString &why, double seconds,
               const QString &text);
    void fail(const QString &reason);
    void writeUnitLabel(UnitResult &result);
    void failAfterError(const QString &reason); // an error (exception) ended what the station was doing
    bool stopped() const { return m_plan.stop.load(); }
    QString unitFailure() const;         // why the unit under way can't go on, or empty
    void endUnit(const QString &result); // the claimed unit's row and what is said of it
    void finishRow(const QString &address, const QString &result, double seconds);
    LockWait lockWait();
    bool recordReady(); // the record can be reached, and holds no result of this PC that waits for it
    QString stationName() const;

    // The session's events.
    void logEntry(QByteArrayView entry);
    void stepStarted(ParamDirection direction, int step, int total);

    void tellUnitLogFailure();

    ProvisionPlan &m_plan;
    QString m_port;
    std::optional<QString> m_socket; // the location of a station named by its socket
    QString m_device;                // the port worked on, as the record names it; empty: none yet
    QString m_socketWhy;             // why no port of the socket is taken, as said in the log
    QString m_openFailure;           // why the port did not open the last time it was tried; empty: it did
    LineSettings m_settings;
    std::unique_ptr<AdapterSession> m_session;
    std::unique_ptr<UnitLog> m_unitLog; // each unit's entries, in a file of its own beside the record
    bool m_quiet = false;               // waiting: the port's reopening attempts are not logged
    QString m_unitAddress;      // the unit whose row says "interrupted" until it ends; empty between units
    QString m_unitName;         // the name of the unit under way, as it is known
    QByteArray m_unitPin;       // the PIN the unit under way gets or has, when known
    QString m_unitShown;        // the address of the unit under way, once read; empty between units
    QString m_claimId;          // the claim of the unit under way, which its end names
    bool m_recordReady = false; // the record was reached once
    int m_resultsWaiting = 0;   // results of this PC waiting for the record, as last said
    QElapsedTimer m_unitClock;
    bool m_interrupted = false; // the unit under way was stopped between two commands
    bool m_neverOpened = true;
    int m_failures = 0;
    int m_labelFailures = 0;
};
