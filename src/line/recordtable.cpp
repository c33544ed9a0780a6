#include "recordtable.h"

#include "recordview.h"

#include <QStringList>
#include <QTableWidget>

namespace {

// The row's cells for the table's columns: a table with fewer columns shows the first ones.
QStringList cellsOf(const RecordRow &row, const QTableWidget &table) {
    const QStringList cells{row.time,   row.port,    row.address, row.name,    shownPin(row),
                            row.result, row.seconds, row.profile, row.station, row.module};
    return cells.first(qMin(cells.size(), static_cast<qsizetype>(table.columnCount())));
}

bool shows(const QTableWidget &table, int r, const QStringList &cells) {
    for (int c = 0; c < cells.size(); ++c) {
        const QTableWidgetItem *item = table.item(r, c);
        if (!item || item->text() != cells[c])
            return false;
    }
    return true;
}

} // namespace

void showInTable(QTableWidget &table, const QList<RecordRow> &rows) {
    // Newest first: a new unit comes in on top, and the rows below it stay as they are. Those the table shows
    // already at its bottom are left alone; above them rows are added or taken away, then set.
    const int had = table.rowCount();
    const int want = static_cast<int>(rows.size());
    int same = 0;
    while (same < had && same < want && shows(table, had - 1 - same, cellsOf(rows[want - 1 - same], table)))
        ++same;
    table.setUpdatesEnabled(false);
    for (int n = had - same; n < want - same; ++n)
        table.insertRow(0);
    for (int n = want - same; n < had - same; ++n)
        table.removeRow(0);
    for (int r = 0; r < want - same; ++r) {
        const QStringList cells = cellsOf(rows[r], table);
        for (int c = 0; c < cells.size(); ++c) {
            if (QTableWidgetItem *item = table.item(r, c)) {
                if (item->text() != cells[c])
                    item->setText(cells[c]);
            } else {
                table.setItem(r, c, new QTableWidgetItem(cells[c]));
            }
        }
    }
    table.setUpdatesEnabled(true);
}
