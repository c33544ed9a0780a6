/*
 * Turns parsed record rows into what the board displays, and re-reads a growing record cheaply.
 * RecordReader::read() keeps rows and their times as parallel lists, and those times can go
 * straight into shownRows() and totalsOf(), so that sorting and the rate need no second parsing of
 * dates; the overloads without times parse them first. Results are told apart by their text:
 * exactly "ok" or "verified", or anything that starts with "failed".
 */
#include "recordview.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

namespace {

constexpr int kRateUnits = 10;
constexpr char kInterrupted[] = "failed: interrupted";

// Sorts below real times, so rows without a valid time come last on the board, and totalsOf()
// leaves them out of the rate.
constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

qint64 timeOf(const RecordRow &row) {
    const QDateTime t = QDateTime::fromString(row.time, Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : kNoTime;
}

// The rows' indexes, newest first.
QList<qsizetype> newestFirst(const QList<qint64> &times) {
    QList<qsizetype> order(times.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so rows with equal times, or without one, keep the record's order among
    // themselves.
    std::stable_sort(order.begin(), order.end(),
                     [&times](qsizetype a, qsizetype b) { return times[a] > times[b]; });
    return order;
}

} // namespace

QList<qint64> timesOf(const QList<RecordRow> &rows) {
    QList<qint64> times;
    times.reserve(rows.size());
    for (const RecordRow &r : rows)
        times << timeOf(r);
    return times;
}

QList<RecordRow> withUnitsUnderWay(QList<RecordRow> rows, const QStringList &addresses) {
    for (RecordRow &r : rows) {
        // Only the exact interrupted text is replaced: a listed unit that already has another
        // result keeps it. "working" does not start with "failed", so the row also leaves the
        // failures.
        if (addresses.contains(r.address) && r.result == QLatin1String(kInterrupted))
            r.result = QStringLiteral("working");
    }
    return rows;
}

QList<RecordRow> shownRows(const QList<RecordRow> &rows, bool failedOnly) {
    return shownRows(rows, timesOf(rows), failedOnly);
}

// times must hold one entry for each row, in the same order: the sorted indexes of times are used
// directly on rows.
QList<RecordRow> shownRows(const QList<RecordRow> &rows, const QList<qint64> &times, bool failedOnly) {
    QList<RecordRow> shown;
    for (const qsizetype i : newestFirst(times)) {
        if (!failedOnly || rows[i].result.startsWith(QLatin1String("failed")))
            shown << rows[i];
    }
    return shown;
}

RecordTotals totalsOf(const QList<RecordRow> &rows) {
    return totalsOf(rows, timesOf(rows));
}

RecordTotals totalsOf(const QList<RecordRow> &rows, const QList<qint64> &times) {
    RecordTotals t;
    for (const RecordRow &r : rows) {
        if (r.result == QLatin1String("ok"))
            ++t.ok;
        else if (r.result == QLatin1String("verified"))
            ++t.verified;
        else if (r.result.startsWith(QLatin1String("failed")))
            ++t.failed;
    }
    // The newest ten, without sorting them all.
    QList<qint64> newest;
    for (const qint64 time : times) {
        if (time == kNoTime)
            continue;
        newest.insert(std::upper_bound(newest.begin(), newest.end(), time, std::greater<>()), time);
        if (newest.size() > kRateUnits)
            newest.removeLast();
    }
    // Ten units have nine gaps: with 30 minutes between the newest and the oldest, 9 * 3600000 /
    // 1800000 gives 18 units an hour. Equal times would divide by zero, so they leave the rate
    // unset.
    if (newest.size() >= 2) {
        const qint64 ms = newest.first() - newest.last();
        if (ms > 0)
            t.unitsPerHour = static_cast<double>(newest.size() - 1) * 3600000.0 / static_cast<double>(ms);
    }
    return t;
}

QString lineTotalsText(const QList<RecordRow> &rows, const QString &host) {
    // The colon ends the host's name, so that host PC1 does not also take in the stations of PC10.
    const QString prefix = host + QLatin1Char(':');
    QList<RecordRow> here;
    for (const RecordRow &r : rows) {
        if (r.station.startsWith(prefix))
            here << r;
    }
    const auto text = [](const QList<RecordRow> &of) {
        const RecordTotals t = totalsOf(of, QList<qint64>());
        QStringList parts{QStringLiteral("%1 ok").arg(t.ok)};
        if (t.verified > 0)
            parts << QStringLiteral("%1 verified").arg(t.verified);
        parts << QStringLiteral("%1 failed").arg(t.failed);
        return parts.join(QStringLiteral(", "));
    };
    return QStringLiteral("this PC: %1; line: %2").arg(text(here), text(rows));
}

QString shownPin(const RecordRow &row) {
    return row.holdsPinInClear() ? QStringLiteral("****") : row.pin;
}

void RecordReader::clear() {
    m_bytes.clear();
    m_addresses.clear();
    m_rowEnds.clear();
    m_headerEnd = 0;
    m_rows.clear();
    m_times.clear();
}

void RecordReader::read(const QString &path) {
    m_parsed = 0;
    if (path != m_path) {
        clear();
        m_path = path;
    }
    QFile f(path);
    QByteArray bytes;
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            throw RecordError(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
        bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw RecordError(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    }
    if (bytes.isEmpty()) {
        clear();
        return;
    }
    // The rows that end before the first byte that differs stay as they were parsed.
    const auto [differs, unused] =
        std::mismatch(m_bytes.cbegin(), m_bytes.cend(), bytes.cbegin(), bytes.cend());
    const qsizetype same = differs - m_bytes.cbegin();
    qsizetype kept = 0;
    // With a header ending at 50, rows ending at 120, 190 and 260 and the first difference at byte
    // 200, two ends are not above 200: two rows are kept and parsing resumes at 190. A change
    // inside the header keeps none.
    if (m_headerEnd > 0 && same >= m_headerEnd)
        kept = std::upper_bound(m_rowEnds.cbegin(), m_rowEnds.cend(), same) - m_rowEnds.cbegin();
    else
        m_headerEnd = 0;
    const qsizetype headerEnd = m_headerEnd > 0 ? m_headerEnd : bytes.indexOf('\n') + 1;
    const qsizetype from = kept > 0 ? m_rowEnds[kept - 1] : headerEnd;
    QList<RecordRow> added;
    try {
        // The header with the rows from there on: a record of its own, checked as one; on a fault the
        // whole file is parsed again, for the message to name the right line.
        if (headerEnd <= 0)
            throw RecordError({});
        added = ProvisionRecord::parse(bytes.left(headerEnd) + bytes.mid(from));
        // The addresses of the rows being replaced go first, or an updated row would clash with
        // its own old self. parse() saw only the new part, so clashes with kept rows are looked
        // for here.
        for (qsizetype i = kept; i < m_rows.size(); ++i)
            m_addresses.remove(m_rows[i].address);
        for (const RecordRow &r : std::as_const(added)) {
            if (m_addresses.contains(r.address))
                throw RecordError({});
        }
    } catch (const RecordError &) {
        clear();
        try {
            ProvisionRecord::parse(bytes);
        } catch (const RecordError &e) {
            throw RecordError(QStringLiteral("%1: %2").arg(path, e.message()));
        }
        throw RecordError(QStringLiteral("%1: it can't be read").arg(path));
    }
    // Rows, times and row ends are cut and extended in step: index i means the same row in all
    // three, and the next read relies on that.
    m_rows.resize(kept);
    m_times.resize(kept);
    m_rowEnds.resize(kept);
    qsizetype end = from;
    for (const RecordRow &r : std::as_const(added)) {
        m_addresses.insert(r.address);
        m_rows << r;
        m_times << timeOf(r);
        end = bytes.indexOf('\n', end) + 1;
        m_rowEnds << end;
    }
    m_headerEnd = headerEnd;
    m_bytes = bytes;
    m_parsed = static_cast<int>(added.size());
}
