#include "linedatabase.h"

#include "recordview.h"

#include <QSocketNotifier>

namespace {

constexpr int kRetryMs = 2000; // a lost connection is tried again this often
constexpr int kStationsMs = PgRecord::kBeatSeconds * 1000;
constexpr char kUnits[] = "quillor_units";
constexpr char kStations[] = "quillor_stations";

} // namespace

LineDatabase::LineDatabase(QObject *parent) : QObject(parent) {
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &LineDatabase::connectNow);
    m_stationsTimer.setInterval(kStationsMs);
    connect(&m_stationsTimer, &QTimer::timeout, this, [this] {
        if (m_listener)
            readStations();
    });
}

LineDatabase::~LineDatabase() = default;

void LineDatabase::follow(const QString &conninfo) {
    if (conninfo == m_conninfo && (m_record != nullptr) == !conninfo.isEmpty())
        return;
    m_retry.stop();
    m_stationsTimer.stop();
    m_notifier.reset();
    m_listener.reset();
    m_record.reset();
    m_conninfo = conninfo;
    m_shown = conninfo.isEmpty() ? QString() : shownConnection(conninfo);
    m_change = 0;
    m_rows.clear();
    m_times.clear();
    m_byAddress.clear();
    m_stations.clear();
    m_error.clear();
    if (!conninfo.isEmpty()) {
        m_record = std::make_unique<PgRecord>(conninfo, false);
        m_stationsTimer.start();
        connectNow();
    }
    emit rowsChanged();
    emit stationsChanged();
    emit errorChanged();
}

int LineDatabase::waitingResults() const {
    return m_record ? m_record->waitingResults() : 0;
}

void LineDatabase::connectNow() {
    if (!m_record)
        return;
    try {
        auto listener = std::make_unique<PgConnection>(m_conninfo);
        listener->open();
        listener->listen(kUnits);
        listener->listen(kStations);
        m_listener = std::move(listener);
        m_notifier = std::make_unique<QSocketNotifier>(m_listener->socket(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &LineDatabase::notified);
    } catch (const PgError &e) {
        return lost(e.message(), e.kind() == PgError::Kind::Unreachable);
    }
    // Listening from here on: what changed meanwhile is read now, and notified from now on.
    setError({});
    readRows();
    if (m_listener)
        readStations();
}

void LineDatabase::notified() {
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

void LineDatabase::readRows(QSet<QString> notified) {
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
    if (changed.isEmpty())
        return;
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

void LineDatabase::readStations() {
    try {
        m_stations = m_record->stations();
    } catch (const RecordError &e) {
        return lost(e.message(), !m_listener->isOpen());
    }
    emit stationsChanged();
}

// The reason as libpq gives it names the host, never the password; the connection is shown without it. A
// server that answers and refuses (a missing schema, a right not granted) is tried again all the same: it may
// be mended meanwhile.
void LineDatabase::lost(const QString &why, bool unreachable) {
    m_notifier.reset();
    m_listener.reset();
    QString reason = why;
    if (reason.startsWith(m_shown + QStringLiteral(": ")))
        reason = reason.mid(m_shown.size() + 2);
    setError(unreachable ? QStringLiteral("database unreachable: %1; retrying").arg(reason)
                         : QStringLiteral("%1: %2; retrying").arg(m_shown, reason));
    m_retry.start();
}

void LineDatabase::setError(const QString &error) {
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}
