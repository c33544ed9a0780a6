#pragma once

// The record as the board shows it: its rows newest first, the failed ones alone on demand, and the totals.

#include "provisionrecord.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The record as the board shows it while units are under way on its stations: the row of such a unit says
// "failed: interrupted" until it ends (so that the record is right whenever the program ends), and is shown
// as "working" instead, counted in no total.
QList<RecordRow> withUnitsUnderWay(QList<RecordRow> rows, const QStringList &addresses);

// Each row's time as milliseconds since the epoch (UTC), the lowest value when it is not a time: parsed once.
QList<qint64> timesOf(const QList<RecordRow> &rows);

// The rows newest first (by their time, offsets counted); failedOnly keeps those whose result is a failure.
// times: timesOf(rows), when known already.
QList<RecordRow> shownRows(const QList<RecordRow> &rows, bool failedOnly);
QList<RecordRow> shownRows(const QList<RecordRow> &rows, const QList<qint64> &times, bool failedOnly);

struct RecordTotals {
    int ok = 0;
    int verified = 0;
    int failed = 0;
    std::optional<double> unitsPerHour; // over the last ten units by time; nothing for fewer than two
};
RecordTotals totalsOf(const QList<RecordRow> &rows);
RecordTotals totalsOf(const QList<RecordRow> &rows, const QList<qint64> &times);

// A database record's totals, this PC's (the rows whose station is on host) and the whole line's: "this PC:
// 12 ok, 1 failed; line: 40 ok, 3 verified, 2 failed".
QString lineTotalsText(const QList<RecordRow> &rows, const QString &host);

// A record read again and again as it changes: a record is replaced whole at each change, but what its
// rows were up to the first byte that differs stays, so only the rows from there on are parsed (with their
// times): rows appended, or a unit's row near the end that now has its result. A change at its start (a
// rewrite, another file) is parsed whole.
class RecordReader {
public:
    // Reads path now; its rows and their times follow. Throws RecordError (and then keeps nothing).
    void read(const QString &path);
    const QList<RecordRow> &rows() const { return m_rows; }
    const QList<qint64> &times() const { return m_times; }
    int parsedByLastRead() const { return m_parsed; } // rows parsed by the last read()

private:
    void clear();

    QString m_path;
    QByteArray m_bytes;         // the file as last read
    QSet<QString> m_addresses;  // the rows' addresses
    QList<qsizetype> m_rowEnds; // each row's end in m_bytes, after its line end
    qsizetype m_headerEnd = 0;  // the header's end in m_bytes, after its line end
    QList<RecordRow> m_rows;
    QList<qint64> m_times;
    int m_parsed = 0;
};

// The record's pin column as the board shows it: never a PIN in clear.
QString shownPin(const RecordRow &row);
