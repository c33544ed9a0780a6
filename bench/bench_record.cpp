// The board's reload of a big record: a 20,000-row record read whole (a reader that has read nothing yet, as
// after a rewrite) against one read again after one unit's row was appended, and the same reload as the board
// did it before, every row parsed and every time parsed in each comparison of the sort. Medians of several
// runs, and their ratios. Then the board's record table at that size: filled as the board did it before (a
// new item for every cell at every reload) against filled by showInTable, whole and after one row appended.

#include "provisionrecord.h"
#include "recordtable.h"
#include "recordview.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kRows = 20000;
constexpr int kRuns = 7;

RecordRow unit(int n) {
    RecordRow r;
    r.time = QStringLiteral("2026-12-%1T%2:%3:%4+01:00")
                 .arg(1 + n / 86400 % 28, 2, 10, QLatin1Char('0'))
                 .arg(n / 3600 % 24, 2, 10, QLatin1Char('0'))
                 .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                 .arg(n % 60, 2, 10, QLatin1Char('0'));
    r.port = QStringLiteral("COM%1").arg(1 + n % 16);
    r.address = QStringLiteral("00:1A:%1:%2:%3:%4")
                    .arg(n >> 24 & 0xff, 2, 16, QLatin1Char('0'))
                    .arg(n >> 16 & 0xff, 2, 16, QLatin1Char('0'))
                    .arg(n >> 8 & 0xff, 2, 16, QLatin1Char('0'))
                    .arg(n & 0xff, 2, 16, QLatin1Char('0'))
                    .toUpper();
    r.name = QStringLiteral("CAB-%1").arg(n, 5, 10, QLatin1Char('0'));
    r.pin = QStringLiteral("#%1").arg(n);
    r.result = n % 50 == 0 ? QStringLiteral("failed: the adapter is gone") : QStringLiteral("ok");
    r.seconds = QStringLiteral("5.2");
    r.profile = QStringLiteral("0123456789ab");
    return r;
}

void write(const QString &path, const QList<RecordRow> &rows) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.write(ProvisionRecord::serialize(rows)))
        qFatal("cannot write %s", qPrintable(path));
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timed(const std::function<void()> &f) {
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// What the board shows of the rows: the table's order and the totals.
int show(const QList<RecordRow> &rows, const QList<qint64> &times) {
    return static_cast<int>(shownRows(rows, times, false).size()) + totalsOf(rows, times).ok;
}

// The board's reload before: every row parsed, and the times parsed in the sort's comparisons.
int showAsBefore(const QString &path) {
    const QList<RecordRow> rows = ProvisionRecord(path, false).rows();
    QList<RecordRow> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [](const RecordRow &a, const RecordRow &b) {
        return QDateTime::fromString(a.time, Qt::ISODateWithMs) >
               QDateTime::fromString(b.time, Qt::ISODateWithMs);
    });
    return static_cast<int>(sorted.size()) + totalsOf(rows).ok;
}

// The board's table before: a new item for every cell at every reload.
void fillAsBefore(QTableWidget &table, const QList<RecordRow> &rows) {
    table.setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const RecordRow &row = rows[r];
        const QStringList cells{row.time,      row.port,   row.address, row.name,
                                shownPin(row), row.result, row.seconds, row.profile};
        for (int c = 0; c < cells.size(); ++c)
            table.setItem(r, c, new QTableWidgetItem(cells[c]));
    }
}

// A table as the board has it.
void boardTable(QTableWidget &table) {
    table.setColumnCount(8);
    table.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table.horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QList<RecordRow> rows;
    for (int n = 0; n < kRows; ++n)
        rows << unit(n);
    write(path, rows);

    QList<double> before, whole, appended, parseOnly;
    int next = kRows;
    for (int run = 0; run < kRuns; ++run) {
        before << timed([&] { showAsBefore(path); });
        RecordReader reader;
        whole << timed([&] {
            reader.read(path);
            show(reader.rows(), reader.times());
        });
        rows << unit(next++);
        write(path, rows);
        appended << timed([&] {
            reader.read(path);
            show(reader.rows(), reader.times());
        });
        if (reader.parsedByLastRead() != 1)
            qFatal("the reload after an append parsed %d rows", reader.parsedByLastRead());
        rows << unit(next++);
        write(path, rows);
        parseOnly << timed([&] { reader.read(path); });
    }
    std::printf("record reload, %d rows, median of %d runs:\n", kRows, kRuns);
    std::printf("  as before (all parsed, times in the sort)  %8.1f ms\n", median(before));
    std::printf("  read whole (after a rewrite)               %8.1f ms\n", median(whole));
    std::printf("  after one row appended                     %8.1f ms\n", median(appended));
    std::printf("    of which reading and parsing             %8.1f ms\n", median(parseOnly));
    std::printf("  ratio before / appended                    %8.1f\n", median(before) / median(appended));
    std::printf("  ratio whole / appended                     %8.1f\n", median(whole) / median(appended));

    // The table, newest first as the board shows it: one row appended shifts every row below the new one.
    QList<double> tableBefore, tableWhole, tableAppended;
    for (int run = 0; run < kRuns; ++run) {
        QList<RecordRow> shown = shownRows(rows, false);
        QTableWidget old;
        boardTable(old);
        fillAsBefore(old, shown);
        QTableWidget table;
        boardTable(table);
        tableWhole << timed([&] { showInTable(table, shown); });
        rows << unit(next++);
        shown = shownRows(rows, false);
        tableBefore << timed([&] { fillAsBefore(old, shown); });
        tableAppended << timed([&] { showInTable(table, shown); });
        if (table.rowCount() != shown.size() || table.item(0, 3)->text() != shown.first().name)
            qFatal("the table does not show the rows");
    }
    std::printf("record table, %d rows, median of %d runs:\n", static_cast<int>(rows.size()), kRuns);
    std::printf("  refill as before (a new item a cell)       %8.1f ms\n", median(tableBefore));
    std::printf("  filled whole (an empty table)              %8.1f ms\n", median(tableWhole));
    std::printf("  refilled after one row appended            %8.1f ms\n", median(tableAppended));
    std::printf("  ratio before / appended                    %8.1f\n",
                median(tableBefore) / median(tableAppended));
    return 0;
}
