// quillor-line on a database record: the real board in-process against a real PostgreSQL server of the test's
// own (one for the program, its schema dropped between cases), written to by other processes (psql through
// PgServer::sql) and by other PgRecords, as other PCs of the line would.

#include "linewindow.h"
#include "pgconnection.h"
#include "pgrecord.h"
#include "pgserver.h"
#include "provisionbench.h"
#include "resultjournal.h"
#include "stationtile.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kLong = 30000; // a generous wait for what the database and the board do

// A board on the server's record: running stations (watch false) or watching the line.
std::unique_ptr<LineWindow> boardOn(const QString &record, bool watch) {
    LineWindowOptions options;
    options.timings = Timings::fast();
    options.devices = [] { return QList<SerialDevice>{}; };
    options.watch = watch;
    auto window = std::make_unique<LineWindow>(options);
    ProvisionSetup s;
    s.record = record;
    window->setSetup(s);
    window->show();
    return window;
}

QString labelText(const LineWindow &window, const char *name) {
    const auto *l = window.findChild<QLabel *>(name);
    return l && l->isVisibleTo(&window) ? l->text() : QString();
}

// The column of the record table headed so.
int column(const QTableWidget &table, const QString &header) {
    for (int c = 0; c < table.columnCount(); ++c) {
        if (table.horizontalHeaderItem(c)->text() == header)
            return c;
    }
    return -1;
}

// The text of the table's row for the address in the column headed so; a null string when no row has it.
QString cellOf(const LineWindow &window, const QString &address, const QString &header) {
    const auto *table = window.findChild<QTableWidget *>("recordTable");
    const int a = column(*table, QStringLiteral("address"));
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, a) && table->item(r, a)->text() == address)
            return table->item(r, column(*table, header))->text();
    }
    return {};
}

// Every text the window shows or would show: its title, labels, fields, buttons, tooltips, table cells.
QStringList textsOf(const LineWindow &window) {
    QStringList texts{window.windowTitle()};
    for (const QWidget *w : window.findChildren<QWidget *>()) {
        texts << w->toolTip() << w->accessibleName() << w->accessibleDescription();
        if (const auto *l = qobject_cast<const QLabel *>(w))
            texts << l->text();
        if (const auto *e = qobject_cast<const QLineEdit *>(w))
            texts << e->text();
        if (const auto *b = qobject_cast<const QAbstractButton *>(w))
            texts << b->text();
        if (const auto *t = qobject_cast<const QTableWidget *>(w)) {
            for (int r = 0; r < t->rowCount(); ++r) {
                for (int c = 0; c < t->columnCount(); ++c)
                    texts << (t->item(r, c) ? t->item(r, c)->text() : QString());
            }
        }
    }
    return texts;
}

// Unit n of the line: its address, its name, and the statement that writes its row as another PC would.
QString addressOf(int n) {
    return QStringLiteral("00:1A:7D:DA:71:%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
}

QString nameOf(int n) {
    return QStringLiteral("CAB-%1").arg(n, 3, 10, QLatin1Char('0'));
}

QString unitInsert(int n, const QString &result, const QString &station) {
    return QStringLiteral("INSERT INTO quillor.unit (address, name, result, seconds, profile, port, station, "
                          "time, claim_id) VALUES ('%1', '%2', '%3', '4.2', '0123456789ab', 'COM1', '%4', "
                          "'2026-03-02T10:15:00.000+01:00', 'claim-%1')")
        .arg(addressOf(n), nameOf(n), result, station);
}

// The name the board's table shows for unit n; a null string while it shows no such unit.
QString nameShown(const LineWindow &board, int n) {
    return cellOf(board, addressOf(n), QStringLiteral("name"));
}

} // namespace

class TestLineDb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void unitsOfEveryPcArriveLive();
    void unitCommittedAfterALaterOneArrives();
    void unitProvisionedByAnotherProcessArrives();
    void watchShowsEveryStationAndTheSilentOnes();
    void watchRefusedWithoutDatabase_data();
    void watchRefusedWithoutDatabase();
    // Last: it stops the server and starts it again.
    void lostConnectionSaidAndMendedWithoutPassword();

private:
    PgServer m_server;
    QTemporaryDir m_data; // XDG_DATA_HOME: the journal of this PC's results
};

void TestLineDb::initTestCase() {
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    QUILLOR_PG_START(m_server);
}

void TestLineDb::init() {
    QVERIFY(!m_server.sql(QStringLiteral("DROP SCHEMA IF EXISTS quillor CASCADE")).isNull());
    PgRecord(m_server.uri(), false).start();
}

// A unit that another PC provisions shows in the table as the database notifies it, with its station; a
// unit's row that changes is shown changed; the totals say this PC's and the line's; this PC's results that
// wait in its journal are counted.
void TestLineDb::unitsOfEveryPcArriveLive() {
    const std::unique_ptr<LineWindow> board = boardOn(m_server.uri(), false);
    const QString here = PgRecord::hostName() + QStringLiteral(":COM1");
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*board, "lineTotals"),
                              QStringLiteral("this PC: 0 ok, 0 failed; line: 0 ok, 0 failed"), kLong);

    QVERIFY(!m_server
                 .sql({unitInsert(1, QStringLiteral("ok"), QStringLiteral("pc-b:/dev/ttyUSB0")),
                       unitInsert(2, QStringLiteral("failed: no answer"), here)})
                 .isNull());
    QTRY_COMPARE_WITH_TIMEOUT(cellOf(*board, addressOf(1), QStringLiteral("station")),
                              QStringLiteral("pc-b:/dev/ttyUSB0"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*board, "lineTotals"),
                              QStringLiteral("this PC: 0 ok, 1 failed; line: 1 ok, 1 failed"), kLong);

    QVERIFY(
        !m_server
             .sql(QStringLiteral("UPDATE quillor.unit SET result = 'ok' WHERE address = '00:1A:7D:DA:71:02'"))
             .isNull());
    QTRY_COMPARE_WITH_TIMEOUT(cellOf(*board, addressOf(2), QStringLiteral("result")), QStringLiteral("ok"),
                              kLong);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*board, "lineTotals"),
                              QStringLiteral("this PC: 1 ok, 0 failed; line: 2 ok, 0 failed"), kLong);
    QCOMPARE(board->findChild<QTableWidget *>("recordTable")->rowCount(), 2);

    // A result of this PC that the database could not take waits in its journal.
    ResultJournal journal(ResultJournal::defaultFolder(), shownConnection(m_server.uri()));
    UnitEnd end;
    end.address = addressOf(3);
    end.result = QStringLiteral("ok");
    journal.append({QStringLiteral("result-1"), end});
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*board, "waitingResults"),
                              QStringLiteral("1 result waiting for the database"), kLong);
    journal.remove({QStringLiteral("result-1")});
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*board, "waitingResults"), QString(), kLong);
}

// Two PCs write at once: the unit whose change was numbered first commits last, after the board read the
// other one; its notification still brings it.
// quillor-cli provisions a simulated adapter on the same database, as a station of another PC would: the unit
// shows on the board as it goes, and ends ok there as in the database.
void TestLineDb::unitProvisionedByAnotherProcessArrives() {
    const std::unique_ptr<LineWindow> board = boardOn(m_server.uri(), true);
    provisionbench::Bench bench;
    bench.record = m_server.uri();
    bench.plug(1, 0x42);
    const QString address = QString::fromLatin1(provisionbench::addressOf(0x42));
    QTemporaryDir otherPc; // its own journal and unit logs
    QProcess run;
    bench.start(run,
                bench.args(QStringLiteral("COM1"),
                           {QStringLiteral("--once"), QStringLiteral("--wait"), QStringLiteral("30")}),
                false, {{QStringLiteral("XDG_DATA_HOME"), otherPc.path()}});
    QTRY_COMPARE_WITH_TIMEOUT(cellOf(*board, address, QStringLiteral("result")), QStringLiteral("ok"), kLong);
    QCOMPARE(cellOf(*board, address, QStringLiteral("name")), QStringLiteral("CAB-001"));
    QCOMPARE(cellOf(*board, address, QStringLiteral("station")),
             PgRecord::hostName() + QStringLiteral(":COM1"));
    QCOMPARE(cellOf(*board, address, QStringLiteral("module")), QStringLiteral("rs232"));
    const provisionbench::Run ran = provisionbench::Bench::finish(run);
    QVERIFY2(ran.exitCode == 0, ran.err.right(600).constData());
    QCOMPARE(m_server.sql(QStringLiteral("SELECT name, result FROM quillor.units")),
             QStringLiteral("CAB-001|ok"));
}

void TestLineDb::unitCommittedAfterALaterOneArrives() {
    const std::unique_ptr<LineWindow> board = boardOn(m_server.uri(), false);
    QTRY_VERIFY_WITH_TIMEOUT(!labelText(*board, "lineTotals").isEmpty(), kLong);
    PgConnection first(m_server.uri());
    first.exec("BEGIN");
    first.exec(unitInsert(5, QStringLiteral("ok"), QStringLiteral("pc-a:COM1")).toUtf8().constData());
    QVERIFY(!m_server.sql(unitInsert(6, QStringLiteral("ok"), QStringLiteral("pc-b:COM1"))).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(nameShown(*board, 6), nameOf(6), kLong);
    first.exec("COMMIT");
    QTRY_COMPARE_WITH_TIMEOUT(nameShown(*board, 5), nameOf(5), kLong);
}

// --watch: a tile for every station of every PC, as their heartbeats said; a station whose heartbeat stopped
// (written long ago, or a program that reported and ended) shows as silent; nothing of a run is offered.
void TestLineDb::watchShowsEveryStationAndTheSilentOnes() {
    QVERIFY(
        !m_server
             .sql({QStringLiteral("INSERT INTO quillor.station (host, port, pid, state, step, name, seen) "
                                  "VALUES ('pc-a', '/dev/ttyUSB0', 1, 'working', 'writing 3 of 9', "
                                  "'CAB-007', now())"),
                   QStringLiteral("INSERT INTO quillor.station (host, port, pid, state, seen) VALUES "
                                  "('pc-b', 'COM3', 2, 'waiting', now() - interval '1 minute')")})
             .isNull());
    const std::unique_ptr<LineWindow> board = boardOn(m_server.uri(), true);
    const auto tile = [&board](const QString &name) { return board->tile(name); };
    QTRY_VERIFY_WITH_TIMEOUT(tile(QStringLiteral("pc-a:/dev/ttyUSB0")) && tile(QStringLiteral("pc-b:COM3")),
                             kLong);
    QCOMPARE(tile(QStringLiteral("pc-a:/dev/ttyUSB0"))->stateText(), QStringLiteral("working"));
    QCOMPARE(tile(QStringLiteral("pc-a:/dev/ttyUSB0"))->stepText(), QStringLiteral("writing 3 of 9"));
    QCOMPARE(tile(QStringLiteral("pc-a:/dev/ttyUSB0"))->whyText(), QString());
    QVERIFY2(tile(QStringLiteral("pc-b:COM3"))->whyText().startsWith(QStringLiteral("silent since ")),
             qPrintable(tile(QStringLiteral("pc-b:COM3"))->whyText()));
    QCOMPARE(tile(QStringLiteral("pc-b:COM3"))->stateText(), QStringLiteral("silent"));
    QVERIFY(!board->findChild<QWidget *>("start")->isVisibleTo(board.get()));
    QVERIFY(!board->findChild<QWidget *>("stations")->isVisibleTo(board.get()));
    QVERIFY(!board->start());
    QVERIFY(board->windowTitle().contains(QStringLiteral("watching ") + shownConnection(m_server.uri())));

    // A station that comes, as its heartbeat's notification says, and goes silent when its program ends.
    const QString station = PgRecord::hostName() + QStringLiteral(":COM9");
    {
        PgRecord other(m_server.uri(), false, m_data.filePath(QStringLiteral("other")));
        StationStatus waiting;
        waiting.state = StationState::Waiting;
        other.stationState(QStringLiteral("COM9"), waiting);
        QTRY_VERIFY_WITH_TIMEOUT(tile(station) && tile(station)->stateText() == QStringLiteral("waiting"),
                                 kLong);
        QCOMPARE(tile(station)->whyText(), QString());
    }
    QTRY_VERIFY_WITH_TIMEOUT(tile(station)->whyText().startsWith(QStringLiteral("silent since ")), kLong);
    QVERIFY(tile(QStringLiteral("pc-a:/dev/ttyUSB0"))->whyText().startsWith(QStringLiteral("silent since ")));
}

void TestLineDb::watchRefusedWithoutDatabase_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("a file") << QStringList{"--watch", "--record", "record.csv"}
                            << QByteArray("quillor-line: --watch shows a line from its database");
    QTest::newRow("no record") << QStringList{"--watch"}
                               << QByteArray("quillor-line: --watch shows a line from its database");
    QTest::newRow("with --start") << QStringList{"--watch", "--start", "--record", "host=db1 dbname=line"}
                                  << QByteArray("quillor-line: --watch runs no station");
}

void TestLineDb::watchRefusedWithoutDatabase() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    QProcess p;
    p.start(QStringLiteral(QUILLOR_LINE), arguments);
    QVERIFY(p.waitForFinished(kLong));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains(said), err.constData());
}

// The connection lost is said on the board, tried again, and everything missed meanwhile is read once it is
// back; the password shows nowhere, neither in the record's field, the title nor the errors.
void TestLineDb::lostConnectionSaidAndMendedWithoutPassword() {
    const std::unique_ptr<LineWindow> board = boardOn(m_server.uri(), false);
    QTRY_VERIFY_WITH_TIMEOUT(!labelText(*board, "lineTotals").isEmpty(), kLong);
    QCOMPARE(board->findChild<QLineEdit *>("record")->text(), shownConnection(m_server.uri()));
    QCOMPARE(board->setup().record, m_server.uri()); // the run gets the connection as given
    QVERIFY(board->windowTitle().contains(shownConnection(m_server.uri())));

    QVERIFY(m_server.stop(true));
    QTRY_VERIFY_WITH_TIMEOUT(
        labelText(*board, "recordError").startsWith(QStringLiteral("database unreachable: ")), kLong);
    QVERIFY2(labelText(*board, "recordError").endsWith(QStringLiteral("; retrying")),
             qPrintable(labelText(*board, "recordError")));
    for (const QString &text : textsOf(*board))
        QVERIFY2(!text.contains(m_server.password()), qPrintable(text));

    QString why;
    QVERIFY2(m_server.restart(&why), qPrintable(why));
    QVERIFY(!m_server.sql(unitInsert(4, QStringLiteral("ok"), QStringLiteral("pc-b:COM2"))).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(nameShown(*board, 4), nameOf(4), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*board, "recordError"), QString(), kLong);
    for (const QString &text : textsOf(*board))
        QVERIFY2(!text.contains(m_server.password()), qPrintable(text));
}

QTEST_MAIN(TestLineDb)
#include "tst_line_db.moc"
