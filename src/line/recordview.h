#pragma once

// The record as the board shows it: its rows newest first, the failed ones alone on demand, and the totals.

#include "provisionrecord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The record as the board shows it while units are under way on its stations: the row of such a unit says
// "failed: interrupted" until it ends (so that the record is right whenever the program ends), and is shown
// as "working" instead, counted in no total.
QList<RecordRow> withUnitsUnderWay(QList<RecordRow> rows, const QStringList &addresses);

// The rows newest first (by their time, offsets counted); failedOnly keeps those whose result is a failure.
QList<RecordRow> shownRows(const QList<RecordRow> &rows, bool failedOnly);

struct RecordTotals {
    int ok = 0;
    int verified = 0;
    int failed = 0;
    std::optional<double> unitsPerHour; // over the last ten units by time; nothing for fewer than two
};
RecordTotals totalsOf(const QList<RecordRow> &rows);

// The record's pin column as the board shows it: never a PIN in clear.
QString shownPin(const RecordRow &row);
