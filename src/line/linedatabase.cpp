#include "linedatabase.h"

#include "pgconnection.h"
#include "recordview.h"

#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace {

constexpr int kRetryMs = 2000; // a lost connection is tried again this often
constexpr int kStationsMs = PgRecord::kBeatSeconds * 1000;
constexpr char kUnits[] = "quillor_units";
constexpr char kStations[] = "quillor_stations";

} // namespace

// The connections and what they read, on the thread of LineDatabase; what it reads goes out as signals.
class DatabaseListener : public QObject {
    Q_OBJECT
public:
    DatabaseListener() {
        m_retry.setSingleShot(true);
        m_retry.setInterval(kRetryMs);
        connect(&m_retry, &QTimer::timeout, this, &DatabaseListener::connectNow);
        m_stationsTimer.setInterval(kStationsMs);
        connect(&m_stationsTimer, &QTimer::timeout, this, [this] {
            if (m_listener)
                readStations();
        });
    }

    // A new connection to follow, or none; everything read is read again.
    void follow(const QString &conninfo, int generation) {
        m_generation = generation;
        m_retry.stop();
        m_stationsTimer.stop();
        m_notifier.reset();
        m_listener.reset();
        m_record.reset();
        m_conninfo = conninfo;
        m_shown = shownConnection(conninfo);
        m_change = 0;
        if (conninfo.isEmpty())
            return;
        m_record = std::make_unique<PgRecord>(conninfo, false);
        m_stationsTimer.start();
        connectNow();
    }

signals:
    // Each with the generation of the follow() it comes of.
    void rowsRead(int generation, const QList<RecordRow> &changed);
    void stationsRead(int generation, const QList<StationBeat> &stations);
    void errorChanged(int generation, const QString &error); // empty: the connection is up

private:
    void connectNow() {
        if (!m_record)
            return;
        try {
            auto listener = std::make_unique<PgConnection>(m_conninfo);
            listener->open();
            listener->listen(kUnits);
            listener->listen(kStations);
            m_listener = std::move(listener);
            m_notifier = std::make_unique<QSocketNotifier>(m_listener->socket(), QSocketNotifier::Read);
            connect(m_notifier.get(), &QSocketNotifier::activated, this, &DatabaseListener::notified);
        } catch (const PgError &e) {
            return lost(e.message(), e.kind() == PgError::Kind::Unreachable);
        }
        // Listening from here on: what changed meanwhile is read now, and notified from now on.
        emit errorChanged(m_generation, {});
        readRows({});
        if (m_listener)
            readStations();
    }

    void notified() {
        QSet<QString> units;
        bool stations = false;
        try {
            for (const auto &[channel, payload] : m_listener->takeNotifications()) {
                if (channel == kUnits)
                    units.insert(QString::fromUtf8(payload));
                stations = stations || channel == kStations;
            }
        } catch (const PgError &e) {
            return lost(e.message(), true);
        }
        if (!units.isEmpty())
            readRows(units);
        if (stations && m_listener)
            readStations();
    }

    void readRows(QSet<QString> notified) {
        QList<RecordRow> changed;
        try {
            changed = m_record->rowsSince(&m_change);
            // A unit notified that this read missed: its change was numbered before one read already, and
            // committed after it.
            for (const RecordRow &r : std::as_const(changed))
                notified.remove(r.address);
            if (!notified.isEmpty())
                changed += m_record->rowsOf(notified.values());
        } catch (const RecordError &e) {
            return lost(e.message(), !m_listener->isOpen());
        }
        if (!changed.isEmpty())
            emit rowsRead(m_generation, changed);
    }

    void readStations() {
        try {
            emit stationsRead(m_generation, m_record->stations());
        } catch (const RecordError &e) {
            lost(e.message(), !m_listener->isOpen());
        }
    }

    // The reason as libpq gives it names the host, never the password; the connection is shown without it. A
    // server that answers and refuses (a missing schema, a right not granted) is tried again all the same: it
    // may be mended meanwhile.
    void lost(const QString &why, bool unreachable) {
        m_notifier.reset();
        m_listener.reset();
        QString reason = why;
        if (reason.startsWith(m_shown + QStringLiteral(": ")))
            reason = reason.mid(m_shown.size() + 2);
        emit errorChanged(m_generation, unreachable
                                            ? QStringLiteral("database unreachable: %1; retrying").arg(reason)
                                            : QStringLiteral("%1: %2; retrying").arg(m_shown, reason));
        m_retry.start();
    }

    QString m_conninfo;
    QString m_shown;
    std::unique_ptr<PgRecord> m_record; // for reading: its own connection, apart from the listener
    std::unique_ptr<PgConnection> m_listener;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry{this};
    QTimer m_stationsTimer{this};
    qint64 m_change = 0;
    int m_generation = 0;
};

LineDatabase::LineDatabase(QObject *parent) : QObject(parent), m_listener(new DatabaseListener) {
    m_thread.setObjectName(QStringLiteral("database listener"));
    m_listener->moveToThread(&m_thread);
    // Gone with its thread, on its thread: its socket notifier and timers are that thread's.
    connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    // What the listener read of a connection followed before is dropped.
    connect(m_listener, &DatabaseListener::rowsRead, this,
            [this](int generation, const QList<RecordRow> &rows) {
                if (generation == m_generation)
                    rowsRead(rows);
            });
    connect(m_listener, &DatabaseListener::stationsRead, this,
            [this](int generation, const QList<StationBeat> &stations) {
                if (generation != m_generation)
                    return;
                m_stations = stations;
                emit stationsChanged();
            });
    connect(m_listener, &DatabaseListener::errorChanged, this, [this](int generation, const QString &error) {
        if (generation != m_generation || error == m_error)
            return;
        m_error = error;
        emit errorChanged();
    });
    m_thread.start();
}

LineDatabase::~LineDatabase() {
    m_thread.quit();
    m_thread.wait();
}

void LineDatabase::follow(const QString &conninfo) {
    if (conninfo == m_conninfo)
        return;
    m_conninfo = conninfo;
    m_shown = conninfo.isEmpty() ? QString() : shownConnection(conninfo);
    m_journal.reset();
    if (!conninfo.isEmpty())
        m_journal.emplace(ResultJournal::defaultFolder(), m_shown);
    m_rows.clear();
    m_times.clear();
    m_byAddress.clear();
    m_stations.clear();
    m_error.clear();
    const int generation = ++m_generation;
    QMetaObject::invokeMethod(m_listener, [listener = m_listener, conninfo, generation] {
        listener->follow(conninfo, generation);
    });
    emit rowsChanged();
    emit stationsChanged();
    emit errorChanged();
}

int LineDatabase::waitingResults() const {
    if (!m_journal)
        return 0;
    try {
        return static_cast<int>(m_journal->entries().size());
    } catch (const RecordError &) {
        return 1; // a journal that can't be read may hold results
    }
}

void LineDatabase::rowsRead(const QList<RecordRow> &changed) {
    const QList<qint64> times = timesOf(changed);
    for (qsizetype i = 0; i < changed.size(); ++i) {
        if (const auto at = m_byAddress.constFind(changed[i].address); at != m_byAddress.cend()) {
            m_rows[*at] = changed[i];
            m_times[*at] = times[i];
        } else {
            m_byAddress.insert(changed[i].address, m_rows.size());
            m_rows << changed[i];
            m_times << times[i];
        }
    }
    emit rowsChanged();
}

#include "linedatabase.moc"
