#pragma once

#include "provisionrecord.h"

#include <QList>

class QTableWidget;

// Shows the rows (as shownRows() orders them, newest first) in the board's record table, one row a unit and
// its ten columns (the station's ninth: a database's rows name it; the module's last). The table keeps what
// it shows already: the rows at its bottom that are still the same stay, and only those above them are added,
// taken away or set, so that a record of thousands of rows that grew by a unit is not rebuilt item by item.
void showInTable(QTableWidget &table, const QList<RecordRow> &rows);
