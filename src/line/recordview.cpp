#include "recordview.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr int kRateUnits = 10;
constexpr char kInterrupted[] = "failed: interrupted";

QDateTime timeOf(const RecordRow &row) {
    return QDateTime::fromString(row.time, Qt::ISODateWithMs);
}

QList<RecordRow> newestFirst(QList<RecordRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RecordRow &a, const RecordRow &b) { return timeOf(a) > timeOf(b); });
    return rows;
}

} // namespace

QList<RecordRow> withUnitsUnderWay(QList<RecordRow> rows, const QStringList &addresses) {
    for (RecordRow &r : rows) {
        if (addresses.contains(r.address) && r.result == QLatin1String(kInterrupted))
            r.result = QStringLiteral("working");
    }
    return rows;
}

QList<RecordRow> shownRows(const QList<RecordRow> &rows, bool failedOnly) {
    QList<RecordRow> shown;
    for (const RecordRow &r : newestFirst(rows)) {
        if (!failedOnly || r.result.startsWith(QLatin1String("failed")))
            shown << r;
    }
    return shown;
}

RecordTotals totalsOf(const QList<RecordRow> &rows) {
    RecordTotals t;
    for (const RecordRow &r : rows) {
        if (r.result == QLatin1String("ok"))
            ++t.ok;
        else if (r.result == QLatin1String("verified"))
            ++t.verified;
        else if (r.result.startsWith(QLatin1String("failed")))
            ++t.failed;
    }
    QList<QDateTime> times;
    for (const RecordRow &r : newestFirst(rows)) {
        if (const QDateTime time = timeOf(r); time.isValid())
            times << time;
        if (times.size() == kRateUnits)
            break;
    }
    if (times.size() >= 2) {
        const qint64 ms = times.last().msecsTo(times.first());
        if (ms > 0)
            t.unitsPerHour = static_cast<double>(times.size() - 1) * 3600000.0 / static_cast<double>(ms);
    }
    return t;
}

QString shownPin(const RecordRow &row) {
    return row.holdsPinInClear() ? QStringLiteral("****") : row.pin;
}
