// quillor-line, the station board: the real window in-process against simulated adapters on pseudo-terminals
// linked as COM1, COM2, ... into a temporary port map, checked through its widget tree (tiles, totals, the
// record table, the setup); the real program as a process for what only a process shows (a signal's end);
// and the pieces that need no widget as tables.

#include "adaptersim.h"
#include "linesetup.h"
#include "linewindow.h"
#include "provisionrecord.h"
#include "recordtable.h"
#include "recordview.h"
#include "stationtile.h"
#include "tileview.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

namespace {

const QByteArray kProfile = R"({"format": "quillor-profile", "version": 1, "auto": true, "pin": "4711",
    "role": "slave", "baud": 19200, "parity": "none", "stop": 1, "flow": false})";
constexpr int kLong = 30000; // a generous wait for what the stations do

QByteArray addressOf(int unit) {
    return QByteArray("00:1A:7D:DA:71:") + QByteArray::number(unit, 16).rightJustified(2, '0').toUpper();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

RecordRow row(const QString &time, const QString &address, const QString &name, const QString &result) {
    RecordRow r;
    r.time = time;
    r.port = QStringLiteral("COM1");
    r.address = address;
    r.name = name;
    r.result = result;
    r.seconds = QStringLiteral("4.2");
    r.profile = QStringLiteral("0123456789ab");
    return r;
}

// A production line: a cable per COM number with nothing on it yet, a profile and a record, and the board.
class Line {
public:
    explicit Line(int cables) {
        profile = dir.filePath(QStringLiteral("profile.json"));
        record = dir.filePath(QStringLiteral("record.csv"));
        writeFile(profile, kProfile);
        for (int port = 1; port <= cables; ++port) {
            auto sim = std::make_unique<sim::AdapterSim>();
            sim->unplug();
            if (!sim->linkAs(mapDir.path(), port))
                qFatal("cannot link COM%d", port);
            sims[port] = std::move(sim);
        }
        LineWindowOptions options;
        options.timings = Timings::fast();
        options.portMapDir = mapDir.path();
        options.devices = [] { return QList<SerialDevice>{}; };
        options.confirm = [this](const QString &question) {
            questions << question;
            return answer;
        };
        window = std::make_unique<LineWindow>(options);
        window->show();
    }

    ProvisionSetup setup(const QString &ports) const {
        ProvisionSetup s;
        s.profile = profile;
        s.ports = ports;
        s.name = QStringLiteral("CAB-{n:03}");
        s.record = record;
        return s;
    }

    sim::AdapterSim &at(int port) { return *sims.at(port); }
    StationTile *tile(const QString &port) const { return window->findChild<StationTile *>("tile:" + port); }
    template <typename W = QWidget> W *find(const char *name) const { return window->findChild<W *>(name); }
    QTableWidget *table() const { return find<QTableWidget>("recordTable"); }
    QString cell(int r, int c) const {
        const QTableWidgetItem *item = table()->item(r, c);
        return item ? item->text() : QString();
    }
    QString setupError() const {
        const auto *l = find<QLabel>("setupError");
        return l->isVisibleTo(window.get()) ? l->text() : QString();
    }
    QList<RecordRow> rows() const { return ProvisionRecord(record, false).rows(); }
    bool lockLeft() const { return QFileInfo::exists(record + QStringLiteral(".lock")); }

    QTemporaryDir dir;
    QTemporaryDir mapDir;
    QString profile;
    QString record;
    std::map<int, std::unique_ptr<sim::AdapterSim>> sims;
    QStringList questions; // what the board asked the operator
    bool answer = false;   // and what the operator answers
    std::unique_ptr<LineWindow> window;
};

} // namespace

class TestLine : public QObject {
    Q_OBJECT
private slots:
    void stationChoicesWithSockets_data();
    void stationChoicesWithSockets();
    void tileView_data();
    void tileView();
    void liveLineSaysWhy_data();
    void liveLineSaysWhy();
    void recordView();
    void recordTable_data();
    void recordTable();
    void recordReadAsItGrows();
    void pinsLeftWithoutThePinFile();
    void unitOnStation();
    void lineOfMixedModules();
    void remoteDeviceShownNeverObeyed();
    void stationPastTheWindowsList();
    void failedUnitRedoneByNext();
    void endDuringUnit_data();
    void endDuringUnit();
    void recordLockedElsewhere_data();
    void recordLockedElsewhere();
    void labelNotWritten();
    void setupRefused_data();
    void setupRefused();
    void recordFromElsewhere();
    void badOptionsShownInWords();
    void terminationSignal_data();
    void terminationSignal();
    void picture();
};

// Each USB socket with a device in it is a station of its own, ticked by its --ports entry and never by auto;
// a port's tile names the socket it is in.
void TestLine::stationChoicesWithSockets_data() {
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("missing");
    const QString socket = QStringLiteral("socket:pci-0000:00:14.0-usb-0:2.4:1.0-port0");
    QTest::newRow("a socket") << socket << QStringList{socket} << QStringList{};
    QTest::newRow("auto ticks ports, not sockets")
        << QStringLiteral("auto")
        << QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")} << QStringList{};
    QTest::newRow("a port and its socket")
        << QStringLiteral("/dev/ttyUSB1,") + socket << QStringList{QStringLiteral("/dev/ttyUSB1"), socket}
        << QStringList{};
    QTest::newRow("an empty socket") << QStringLiteral("socket:pci-0000:00:14.0-usb-0:3:1.0-port0")
                                     << QStringList{}
                                     << QStringList{
                                            QStringLiteral("socket:pci-0000:00:14.0-usb-0:3:1.0-port0")};
}

void TestLine::stationChoicesWithSockets() {
    QFETCH(QString, ports);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, missing);
    QTemporaryDir noMap;
    SerialDevice inSocket;
    inSocket.systemPath = QStringLiteral("/dev/ttyUSB0");
    inSocket.removable = true;
    inSocket.socket = QStringLiteral("pci-0000:00:14.0-usb-0:2.4:1.0-port0");
    inSocket.socketLabel = QStringLiteral("USB 2.4");
    SerialDevice noSocket;
    noSocket.systemPath = QStringLiteral("/dev/ttyUSB1");
    noSocket.removable = true;
    const QList<SerialDevice> devices{inSocket, noSocket};
    const QList<StationChoice> choices = stationChoices(noMap.path(), devices);
    QStringList missed;
    QCOMPARE(portsToTick(ports, choices, &missed), ticked);
    QCOMPARE(missed, missing);
    const auto socketChoice = std::find_if(choices.begin(), choices.end(), [](const StationChoice &c) {
        return c.port.startsWith(QStringLiteral("socket:"));
    });
    QVERIFY(socketChoice != choices.end());
    QVERIFY2(socketChoice->description.contains(QStringLiteral("USB 2.4")) &&
                 socketChoice->description.contains(QStringLiteral("/dev/ttyUSB0")),
             qPrintable(socketChoice->description));
    QCOMPARE(socketLabelOf(QStringLiteral("/dev/ttyUSB0"), noMap.path(), devices), QStringLiteral("USB 2.4"));
    QCOMPARE(socketLabelOf(socketChoice->port, noMap.path(), devices), QStringLiteral("USB 2.4"));
    QCOMPARE(socketLabelOf(QStringLiteral("/dev/ttyUSB1"), noMap.path(), devices), QString());
    // The tile of a socket's station says which port is in it now.
    StationTile tile(socketChoice->port, QStringLiteral("USB 2.4"));
    StationStatus waiting;
    waiting.state = StationState::Waiting;
    waiting.device = QStringLiteral("/dev/ttyUSB0");
    tile.report(waiting);
    QCOMPARE(tile.placeText(), QStringLiteral("now /dev/ttyUSB0"));
}

void TestLine::tileView_data() {
    QTest::addColumn<int>("shown"); // the state shown before
    QTest::addColumn<int>("reported");
    QTest::addColumn<QString>("state"); // the state word after
    QTest::addColumn<QString>("step");
    QTest::newRow("waiting") << int(StationState::Opening) << int(StationState::Waiting) << "waiting"
                             << "";
    QTest::newRow("working") << int(StationState::Waiting) << int(StationState::Working) << "working"
                             << "writing 6 of 9";
    QTest::newRow("ok stays while waiting") << int(StationState::Ok) << int(StationState::Waiting) << "ok"
                                            << "waiting for the next adapter";
    QTest::newRow("failed stays while waiting")
        << int(StationState::Failed) << int(StationState::Waiting) << "failed"
        << "waiting for the next adapter";
    QTest::newRow("failed ends with the next unit")
        << int(StationState::Failed) << int(StationState::Working) << "working"
        << "writing 6 of 9";
    QTest::newRow("port lost replaces ok")
        << int(StationState::Ok) << int(StationState::PortLost) << "port lost"
        << "";
}

void TestLine::tileView() {
    QFETCH(int, shown);
    QFETCH(int, reported);
    QFETCH(QString, state);
    QFETCH(QString, step);
    StationStatus before;
    before.state = static_cast<StationState>(shown);
    before.name = QStringLiteral("CAB-007");
    before.why = QStringLiteral("the adapter refused PIN");
    const TileView was = nextView(TileView{}, before);
    StationStatus now;
    now.state = static_cast<StationState>(reported);
    now.step = QStringLiteral("writing 6 of 9");
    const TileView v = nextView(was, now);
    QCOMPARE(v.stateText, state);
    QCOMPARE(v.stepText, step);
}

// The command line's live line says why a station waits, and what a fine unit lacks, as the tile does.
void TestLine::liveLineSaysWhy_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("text");
    const QString locked = QStringLiteral("the record is locked by quillor-line on host bench-7 (pid 4242)");
    QTest::newRow("waiting") << int(StationState::Waiting) << QString() << "waiting";
    QTest::newRow("waiting for the lock") << int(StationState::Waiting) << locked << "waiting: " + locked;
    QTest::newRow("ok") << int(StationState::Ok) << QString() << "CAB-001 ok 5.1 s";
    QTest::newRow("ok, no label") << int(StationState::Ok) << "label not written: disk full"
                                  << "CAB-001 ok 5.1 s, label not written: disk full";
    QTest::newRow("verified, no label") << int(StationState::Verified) << "label not written: disk full"
                                        << "CAB-001 verified, label not written: disk full";
}

void TestLine::liveLineSaysWhy() {
    QFETCH(int, state);
    QFETCH(QString, why);
    QFETCH(QString, text);
    StationStatus s;
    s.state = static_cast<StationState>(state);
    s.name = QStringLiteral("CAB-001");
    s.seconds = 5.1;
    s.why = why;
    QCOMPARE(statusText(s), text);
    StationTile tile(QStringLiteral("COM1"));
    tile.report(s);
    QCOMPARE(tile.whyText(), why);
}

void TestLine::recordView() {
    // Times with different offsets: 10:00+02:00 is 08:00 UTC, before 08:01Z.
    const QList<RecordRow> rows{row("2026-12-17T10:00:00+02:00", "A1", "CAB-001", "ok"),
                                row("2026-12-17T08:01:30Z", "A2", "CAB-002", "failed: the adapter is gone"),
                                row("2026-12-17T08:01:00Z", "A3", "CAB-003", "verified")};
    QStringList names;
    for (const RecordRow &r : shownRows(rows, false))
        names << r.name;
    QCOMPARE(names, QStringList({"CAB-002", "CAB-003", "CAB-001"}));
    QCOMPARE(shownRows(rows, true).size(), 1);
    QCOMPARE(shownRows(rows, true).first().name, QStringLiteral("CAB-002"));
    const RecordTotals t = totalsOf(rows);
    QCOMPARE(t.ok, 1);
    QCOMPARE(t.verified, 1);
    QCOMPARE(t.failed, 1);
    // Three units in 90 seconds: two gaps of 45 s, 80 an hour.
    QVERIFY(t.unitsPerHour);
    QCOMPARE(qRound(*t.unitsPerHour), 80);
    QVERIFY(!totalsOf(rows.mid(0, 1)).unitsPerHour);
    // Over the last ten only: an old unit far back doesn't slow the rate down.
    QList<RecordRow> many{row("2026-12-01T00:00:00Z", "OLD", "CAB-000", "ok")};
    for (int i = 0; i < 10; ++i)
        many << row(QStringLiteral("2026-12-17T09:%1:00Z").arg(i * 2, 2, 10, QLatin1Char('0')),
                    QStringLiteral("B%1").arg(i), QStringLiteral("CAB-1%1").arg(i), QStringLiteral("ok"));
    QCOMPARE(qRound(*totalsOf(many).unitsPerHour), 30);
    // A unit under way on a station of the board: shown working, counted nowhere; an interrupted unit that
    // is not under way stays failed.
    QList<RecordRow> running = rows;
    running << row("2026-12-17T08:02:00Z", "A4", "CAB-004", "failed: interrupted")
            << row("2026-12-17T08:02:10Z", "A5", "CAB-005", "failed: interrupted");
    running = withUnitsUnderWay(running, {QStringLiteral("A4")});
    QCOMPARE(running[3].result, QStringLiteral("working"));
    QCOMPARE(running[4].result, QStringLiteral("failed: interrupted"));
    QCOMPARE(totalsOf(running).failed, 2);
    QCOMPARE(shownRows(running, true).size(), 2);
    RecordRow clear = rows[0];
    clear.pin = QStringLiteral("4711");
    QCOMPARE(shownPin(clear), QStringLiteral("****"));
    clear.pin = QStringLiteral("#3");
    QCOMPARE(shownPin(clear), QStringLiteral("#3"));
}

// The record table after each reload shows exactly the rows given, whatever it showed before, and makes items
// only for the rows it did not have: a unit on top of thousands of rows is one row of new items.
void TestLine::recordTable_data() {
    QTest::addColumn<QList<QList<int>>>("reloads"); // each reload's rows, by unit; 10 + n: unit n, failed
    QTest::addColumn<int>("made");                  // rows of new items that the last reload made
    QTest::newRow("a unit on top") << QList<QList<int>>{{3, 2, 1}, {4, 3, 2, 1}} << 1;
    QTest::newRow("two units on top") << QList<QList<int>>{{2, 1}, {4, 3, 2, 1}} << 2;
    QTest::newRow("the top unit's result") << QList<QList<int>>{{14, 3, 2, 1}, {4, 3, 2, 1}} << 0;
    QTest::newRow("failed only, then all")
        << QList<QList<int>>{{4, 13, 2, 11}, {13, 11}, {4, 13, 2, 11}} << 2;
    QTest::newRow("a row gone from the middle") << QList<QList<int>>{{4, 3, 2, 1}, {4, 2, 1}} << 0;
    QTest::newRow("emptied") << QList<QList<int>>{{2, 1}, {}} << 0;
    QTest::newRow("from empty") << QList<QList<int>>{{}, {2, 1}} << 2;
    QTest::newRow("rewritten") << QList<QList<int>>{{3, 2, 1}, {6, 5}} << 0;
}

void TestLine::recordTable() {
    QFETCH(QList<QList<int>>, reloads);
    QFETCH(int, made);
    const auto rowsOf = [](const QList<int> &units) {
        QList<RecordRow> rows;
        for (const int u : units)
            rows << row(QStringLiteral("2026-12-17T09:%1:00Z").arg(u % 10, 2, 10, QLatin1Char('0')),
                        QString::fromLatin1(addressOf(u % 10)), QStringLiteral("CAB-%1").arg(u % 10),
                        u >= 10 ? QStringLiteral("failed: interrupted") : QStringLiteral("ok"));
        return rows;
    };
    QTableWidget table;
    table.setColumnCount(8);
    QList<const QTableWidgetItem *> before;
    for (const QList<int> &units : std::as_const(reloads)) {
        before.clear();
        for (int r = 0; r < table.rowCount(); ++r)
            before << table.item(r, 3);
        const QList<RecordRow> rows = rowsOf(units);
        showInTable(table, rows);
        QCOMPARE(table.rowCount(), rows.size());
        for (int r = 0; r < rows.size(); ++r) {
            const QStringList cells{rows[r].time,      rows[r].port,   rows[r].address, rows[r].name,
                                    shownPin(rows[r]), rows[r].result, rows[r].seconds, rows[r].profile};
            for (int c = 0; c < cells.size(); ++c) {
                QVERIFY2(table.item(r, c), qPrintable(QStringLiteral("row %1, column %2").arg(r).arg(c)));
                QCOMPARE(table.item(r, c)->text(), cells[c]);
            }
        }
    }
    int madeNow = 0;
    for (int r = 0; r < table.rowCount(); ++r)
        madeNow += before.contains(table.item(r, 3)) ? 0 : 1;
    QCOMPARE(madeNow, made);
}

// The board reads the record again at each change: only the rows from the first changed byte on are parsed.
void TestLine::recordReadAsItGrows() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    QList<RecordRow> rows;
    for (int i = 1; i <= 3; ++i)
        rows << row(QStringLiteral("2026-12-17T09:0%1:00Z").arg(i), QString::fromLatin1(addressOf(i)),
                    QStringLiteral("CAB-00%1").arg(i), QStringLiteral("ok"));
    writeFile(path, ProvisionRecord::serialize(rows));
    RecordReader reader;
    reader.read(path);
    QCOMPARE(reader.parsedByLastRead(), 3);
    QCOMPARE(reader.rows().size(), 3);
    reader.read(path);
    QCOMPARE(reader.parsedByLastRead(), 0);
    // A unit claimed, then ended: the row appended, then its result changed in place.
    rows << row("2026-12-17T09:05:00Z", QString::fromLatin1(addressOf(4)), "CAB-004", "failed: interrupted");
    writeFile(path, ProvisionRecord::serialize(rows));
    reader.read(path);
    QCOMPARE(reader.parsedByLastRead(), 1);
    rows.last().result = QStringLiteral("ok");
    writeFile(path, ProvisionRecord::serialize(rows));
    reader.read(path);
    QCOMPARE(reader.parsedByLastRead(), 1);
    QCOMPARE(reader.rows().last().result, QStringLiteral("ok"));
    QCOMPARE(reader.times(), timesOf(rows));
    // Rewritten from its first row on: read whole.
    rows.first().result = QStringLiteral("verified");
    writeFile(path, ProvisionRecord::serialize(rows));
    reader.read(path);
    QCOMPARE(reader.parsedByLastRead(), 4);
    QCOMPARE(reader.rows().first().result, QStringLiteral("verified"));
    // A row added that repeats an address is the fault a whole read finds, named by its line.
    rows << rows.first();
    writeFile(path, ProvisionRecord::serialize(rows));
    QVERIFY_THROWS_EXCEPTION(RecordError, reader.read(path));
    try {
        reader.read(path);
    } catch (const RecordError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("line 6 repeats the address of line 2")),
                 qPrintable(e.message()));
    }
    rows.removeLast();
    writeFile(path, ProvisionRecord::serialize(rows));
    reader.read(path);
    QCOMPARE(reader.parsedByLastRead(), 4);
}

// The PINs left are counted against the PIN file as read when it was chosen: a reload does not read it (here
// it is gone, and the count stays).
void TestLine::pinsLeftWithoutThePinFile() {
    Line line(1);
    ProvisionSetup s = line.setup(QStringLiteral("COM1"));
    s.pins = line.dir.filePath(QStringLiteral("pins.txt"));
    writeFile(s.pins, "1111\n2222\n3333\n");
    line.window->setSetup(s);
    QTRY_COMPARE_WITH_TIMEOUT(line.find<QLabel>("pinsLeft")->text(), QStringLiteral("PINs left: 3"), kLong);
    QVERIFY(QFile::remove(s.pins));
    ProvisionRecord other(line.record, false);
    other.update([](QList<RecordRow> &rows) {
        RecordRow r = row("2026-12-17T09:00:00Z", "00:1A:7D:DA:71:01", "CAB-001", "ok");
        r.pin = QStringLiteral("#1");
        rows << r;
        return true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(line.table()->rowCount(), 1, kLong);
    QCOMPARE(line.find<QLabel>("pinsLeft")->text(), QStringLiteral("PINs left: 2"));
}

// An adapter whose name holds escape sequences, and a phone that connects right after the name is written:
// the tile says why the unit failed, and neither it nor the unit's log holds a control character to obey.
void TestLine::remoteDeviceShownNeverObeyed() {
    Line line(1);
    line.window->setSetup(line.setup(QStringLiteral("COM1")));
    QVERIFY(line.window->start());
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("waiting"), kLong);
    line.at(1).plug(addressOf(1));
    line.at(1).setParam("NAME", "\x1b[2J\x1b]0;owned\x07");
    line.at(1).connectAfterOk("NAME", 0);
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("failed"), kLong);
    StationTile *tile = line.tile("COM1");
    QCOMPARE(tile->whyText(), QStringLiteral("a remote device connected"));
    for (const char c : QByteArray("4711"))
        QVERIFY2(!line.at(1).overTheAir().contains(c), line.at(1).overTheAir().constData());
    const QDir logs(line.record + QStringLiteral(".logs"));
    const QStringList unitLogs = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(unitLogs.size(), 1);
    QFile unitLog(logs.filePath(unitLogs.first()));
    QVERIFY(unitLog.open(QIODevice::ReadOnly));
    const QByteArray unitText = unitLog.readAll();
    QVERIFY2(unitText.contains("\u241b[2J\u241b]0;owned\u2407"), unitText.constData());
    const QString shown = tile->stateText() + tile->stepText() + tile->unitText() + tile->whyText() +
                          tile->placeText() + QString::fromUtf8(unitText);
    for (const QChar c : shown)
        QVERIFY2(c.unicode() >= 0x20 || c == QLatin1Char('\n') || c == QLatin1Char('\t'),
                 unitText.constData());
    line.window->stopAndWait();
}

void TestLine::unitOnStation() {
    Line line(2);
    ProvisionSetup setup = line.setup(QStringLiteral("COM1,COM2"));
    setup.labels = line.dir.filePath(QStringLiteral("labels"));
    line.window->setSetup(setup);
    QCOMPARE(line.find<QLineEdit>("labelsFolder")->text(), setup.labels);
    // The profile's values are shown, the PIN masked, with the hash the record will hold.
    const QString summary = line.find<QLabel>("profileSummary")->text();
    QVERIFY2(summary.contains(QStringLiteral("pin: ****")) && !summary.contains(QStringLiteral("4711")),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("role: slave")), qPrintable(summary));
    QVERIFY(line.window->start());
    QVERIFY(!line.find("setup")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("waiting"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM2")->stateText(), QStringLiteral("waiting"), kLong);

    // Each answer is slow, so the unit's steps can be watched.
    line.at(1).plug(addressOf(1));
    line.at(1).setLateMs(300);
    line.at(1).setFault(sim::Fault::Late, "NAME");
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("working"), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(line.tile("COM1")->stepText().contains(QStringLiteral(" of ")), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("ok"), kLong);
    StationTile *tile = line.tile("COM1");
    QVERIFY2(tile->unitText().contains(QStringLiteral("CAB-001")), qPrintable(tile->unitText()));
    QVERIFY2(tile->unitText().contains(QString::fromLatin1(addressOf(1))), qPrintable(tile->unitText()));
    QVERIFY2(tile->secondsText().endsWith(QStringLiteral(" s")), qPrintable(tile->secondsText()));
    QCOMPARE(line.tile("COM2")->stateText(), QStringLiteral("waiting"));
    QCOMPARE(line.at(1).param("NAME"), QByteArray("CAB-001"));
    // Its label, in the folder the setup gave: the name and address in the QR code's field, no PIN.
    const QString label = setup.labels + QStringLiteral("/CAB-001-") +
                          QString::fromLatin1(addressOf(1)).remove(QLatin1Char(':'));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(label + QStringLiteral(".pdf")), kLong);
    // The ZPL file follows the PDF: each appears whole, but not at the same moment.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(label + QStringLiteral(".zpl")), kLong);
    QFile zpl(label + QStringLiteral(".zpl"));
    QVERIFY(zpl.open(QIODevice::ReadOnly));
    const QByteArray zplText = zpl.readAll();
    QVERIFY2(zplText.contains("NAME=CAB-001;ADDR=" + addressOf(1)), zplText.constData());
    QVERIFY(!zplText.contains("4711"));

    // The second station's unit: the table holds both, newest first, and the totals count them.
    line.at(2).plug(addressOf(2));
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM2")->stateText(), QStringLiteral("ok"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(line.table()->rowCount(), 2, kLong);
    QCOMPARE(line.cell(0, 3), QStringLiteral("CAB-002"));
    QCOMPARE(line.cell(1, 3), QStringLiteral("CAB-001"));
    QCOMPARE(line.cell(0, 5), QStringLiteral("ok"));
    QCOMPARE(line.find<QLabel>("totalOk")->text(), QStringLiteral("ok: 2"));
    QCOMPARE(line.find<QLabel>("pinsLeft")->text(), QStringLiteral("PINs left: —"));
    // The record's profile column is the hash the setup showed.
    QVERIFY2(summary.contains(line.rows().first().profile), qPrintable(summary));

    // Taken off, the unit's result stays on its tile while the station waits for the next.
    line.at(1).unplug();
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stepText(), QStringLiteral("waiting for the next adapter"),
                              kLong);
    QCOMPARE(line.tile("COM1")->stateText(), QStringLiteral("ok"));
}

// A line of mixed modules found by detection: each unit gets its name in its own module's command, and a
// module that can't tell its address (linvor) fails on its tile, saying why, as nothing can tell the unit.
void TestLine::lineOfMixedModules() {
    Line line(3);
    writeFile(line.profile, R"({"format": "quillor-profile", "version": 1, "name": "x"})");
    ProvisionSetup setup = line.setup(QStringLiteral("COM1,COM2,COM3"));
    setup.line.module = QStringLiteral("auto");
    setup.line.speed = QStringLiteral("9600");
    line.window->setSetup(setup);
    QVERIFY2(line.window->start(), qPrintable(line.setupError()));
    const sim::Variant modules[] = {sim::Variant::Jdy31, sim::Variant::Hm10, sim::Variant::Hc06Linvor};
    for (int port = 1; port <= 3; ++port) {
        line.at(port).plug(modules[port - 1], addressOf(port));
        line.at(port).setQuietWindows(150, 30);
    }
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("ok"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM2")->stateText(), QStringLiteral("ok"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM3")->stateText(), QStringLiteral("failed"), kLong);
    QVERIFY2(line.tile("COM3")->whyText().contains(QStringLiteral("can't tell its address")),
             qPrintable(line.tile("COM3")->whyText()));
    QCOMPARE(line.at(1).param("NAME").left(4), QByteArray("CAB-"));
    QCOMPARE(line.at(2).param("NAME").left(4), QByteArray("CAB-"));
    QVERIFY(line.at(1).param("NAME") != line.at(2).param("NAME"));
    QCOMPARE(line.at(3).param("NAME"), QByteArray("linvor")); // nothing was written to it
}

// A cable that Windows numbers past the window's list (COM31), ticked on the board, is a station like any
// other.
void TestLine::stationPastTheWindowsList() {
    Line line(0);
    auto sim = std::make_unique<sim::AdapterSim>();
    sim->unplug();
    QVERIFY(sim->linkAs(line.mapDir.path(), 31));
    line.sims[31] = std::move(sim);
    line.window->setSetup(line.setup(QStringLiteral("COM31")));
    QVERIFY2(line.window->start(), qPrintable(line.setupError()));
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM31")->stateText(), QStringLiteral("waiting"), kLong);
    line.at(31).plug(addressOf(1));
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM31")->stateText(), QStringLiteral("ok"), kLong);
    QCOMPARE(line.at(31).param("NAME"), QByteArray("CAB-001"));
    QCOMPARE(line.rows().size(), 1);
    QCOMPARE(line.rows().first().port, QStringLiteral("COM31"));
}

void TestLine::failedUnitRedoneByNext() {
    Line line(1);
    line.window->setSetup(line.setup(QStringLiteral("COM1")));
    QVERIFY(line.window->start());
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("waiting"), kLong);
    line.at(1).plug(addressOf(1));
    line.at(1).setFault(sim::Fault::Error, "PIN");
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("failed"), kLong);
    StationTile *tile = line.tile("COM1");
    QVERIFY(!tile->whyText().isEmpty());
    // The tile shows why on one line, the full text in its tooltip.
    const auto *why = tile->findChild<QLabel *>(QStringLiteral("why"));
    QCOMPARE(why->toolTip(), tile->whyText());
    QTRY_COMPARE_WITH_TIMEOUT(line.table()->rowCount(), 1, kLong);
    QVERIFY2(line.cell(0, 5).startsWith(QStringLiteral("failed")), qPrintable(line.cell(0, 5)));
    QCOMPARE(line.find<QLabel>("totalFailed")->text(), QStringLiteral("failed: 1"));

    // Off the cable: still failed while the station waits; the next adapter is provisioned.
    line.at(1).unplug();
    QTRY_COMPARE_WITH_TIMEOUT(tile->stepText(), QStringLiteral("waiting for the next adapter"), kLong);
    QCOMPARE(tile->stateText(), QStringLiteral("failed"));
    line.at(1).plug(addressOf(2));
    QTRY_COMPARE_WITH_TIMEOUT(tile->stateText(), QStringLiteral("ok"), kLong);
    QVERIFY(tile->whyText().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(line.table()->rowCount(), 2, kLong);
    // Failed only: the failed row alone.
    line.find<QCheckBox>("failedOnly")->setChecked(true);
    QCOMPARE(line.table()->rowCount(), 1);
    QCOMPARE(line.cell(0, 2), QString::fromLatin1(addressOf(1)));
    line.find<QCheckBox>("failedOnly")->setChecked(false);
    QCOMPARE(line.table()->rowCount(), 2);
}

void TestLine::endDuringUnit_data() {
    QTest::addColumn<bool>("close"); // the window's close button rather than Stop
    QTest::newRow("Stop") << false;
    QTest::newRow("closing the window") << true;
}

void TestLine::endDuringUnit() {
    QFETCH(bool, close);
    Line line(1);
    line.window->setSetup(line.setup(QStringLiteral("COM1")));
    QVERIFY(line.window->start());
    line.at(1).plug(addressOf(1));
    line.at(1).setLateMs(700);
    line.at(1).setFault(sim::Fault::Late, "NAME");
    // The unit is known (its address read) and its slow name being written.
    QTRY_VERIFY_WITH_TIMEOUT(line.tile("COM1")->stepText().startsWith(QStringLiteral("writing")), kLong);
    auto *stop = line.find<QPushButton>("stop");
    QVERIFY(stop->isEnabled());
    if (close) {
        // Closing stops first, and closes once the stations have ended.
        QVERIFY(!line.window->close());
        QVERIFY(line.window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!line.window->isVisible(), kLong);
        QVERIFY(!line.window->running());
    } else {
        QTest::mouseClick(stop, Qt::LeftButton);
        // Locked until the stations have ended.
        QVERIFY(!line.find("setup")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!line.window->running(), kLong);
        QVERIFY(line.find("setup")->isEnabled());
        QVERIFY(line.find<QPushButton>("start")->isEnabled());
        QVERIFY(!stop->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(line.cell(0, 5), QStringLiteral("failed: interrupted"), kLong);
    }
    const QList<RecordRow> rows = line.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().result, QStringLiteral("failed: interrupted"));
    QVERIFY(!line.lockLeft());
}

void TestLine::recordLockedElsewhere_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("Stop") << "Stop";
    QTest::newRow("closing the window") << "close";
    QTest::newRow("the lock kept") << "keep";
    QTest::newRow("the lock removed") << "remove";
}

// A record locked by a board on another host: Start returns at once (it waited for the lock before), the
// tile says whose lock it is, and Stop or closing ends the station while the lock is still held. The lock is
// removed only when the operator, asked with its holder named, says so.
void TestLine::recordLockedElsewhere() {
    QFETCH(QString, end);
    Line line(1);
    const QString lockPath = line.record + QStringLiteral(".lock");
    writeFile(lockPath, "4242\nquillor-line\nbench-7\n");
    line.window->setSetup(line.setup(QStringLiteral("COM1")));
    QVERIFY2(line.window->start(), qPrintable(line.setupError()));
    line.at(1).plug(addressOf(1));
    const QString holder = QStringLiteral("quillor-line on host bench-7 (pid 4242) since ");
    QTRY_VERIFY2_WITH_TIMEOUT(
        line.tile("COM1")->whyText().startsWith(QStringLiteral("the record is locked by ") + holder),
        qPrintable(line.tile("COM1")->whyText()), kLong);
    QCOMPARE(line.tile("COM1")->stateText(), QStringLiteral("waiting"));
    if (end == QLatin1String("Stop") || end == QLatin1String("close")) {
        if (end == QLatin1String("Stop"))
            QTest::mouseClick(line.find<QPushButton>("stop"), Qt::LeftButton);
        else
            QVERIFY(!line.window->close());
        QTRY_VERIFY_WITH_TIMEOUT(!line.window->running(), kLong);
        QVERIFY(QFileInfo::exists(lockPath));
        QCOMPARE(line.window->isVisible(), end == QLatin1String("Stop"));
        QVERIFY(line.rows().isEmpty());
        // Nothing was written to the adapter.
        const QList<QByteArray> sent = line.at(1).commands();
        QVERIFY(std::none_of(sent.begin(), sent.end(),
                             [](const QByteArray &c) { return c.startsWith("NAME=") && !c.endsWith("=?"); }));
        return;
    }
    line.answer = end == QLatin1String("remove");
    QTest::mouseClick(line.find<QPushButton>("breakLock"), Qt::LeftButton);
    QCOMPARE(line.questions.size(), 1);
    QVERIFY2(line.questions.first().contains(holder), qPrintable(line.questions.first()));
    if (!line.answer) {
        QVERIFY(QFileInfo::exists(lockPath));
        QCOMPARE(line.tile("COM1")->stateText(), QStringLiteral("waiting"));
        line.window->stopAndWait();
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("ok"), kLong);
    QVERIFY2(line.find<QLabel>("notice")->text().contains(holder),
             qPrintable(line.find<QLabel>("notice")->text()));
    QCOMPARE(line.rows().size(), 1);
}

// A unit whose label can't be written is ok, and its tile and the totals say that its label is missing.
void TestLine::labelNotWritten() {
    Line line(1);
    ProvisionSetup setup = line.setup(QStringLiteral("COM1"));
    setup.labels = line.dir.filePath(QStringLiteral("labels"));
    // A folder where the label's file would go.
    const QString blocked = setup.labels + QStringLiteral("/CAB-001-") +
                            QString::fromLatin1(addressOf(1)).remove(QLatin1Char(':')) +
                            QStringLiteral(".pdf");
    QVERIFY(QDir().mkpath(blocked));
    line.window->setSetup(setup);
    QVERIFY(line.window->start());
    QVERIFY(!line.find<QLabel>("labelsMissing")->isVisibleTo(line.window.get()));
    line.at(1).plug(addressOf(1));
    QTRY_VERIFY_WITH_TIMEOUT(!line.tile("COM1")->whyText().isEmpty(), kLong);
    QCOMPARE(line.tile("COM1")->stateText(), QStringLiteral("ok"));
    QVERIFY2(
        line.tile("COM1")->whyText().startsWith(QStringLiteral("label not written: cannot write ") + blocked),
        qPrintable(line.tile("COM1")->whyText()));
    QTRY_COMPARE_WITH_TIMEOUT(line.find<QLabel>("labelsMissing")->text(),
                              QStringLiteral("labels not written: 1"), kLong);
    QVERIFY(line.find<QLabel>("labelsMissing")->isVisibleTo(line.window.get()));
    QCOMPARE(line.find<QLabel>("totalOk")->text(), QStringLiteral("ok: 1"));
}

void TestLine::setupRefused_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("says");
    QTest::newRow("no station ticked") << "ports"
                                       << "Tick at least one station";
    QTest::newRow("no name pattern") << "no name"
                                     << "name pattern";
    QTest::newRow("bad pattern") << "bad name"
                                 << "--name \"CAB\"";
    QTest::newRow("missing profile") << "missing profile"
                                     << "missing.json";
    QTest::newRow("bad profile") << "bad profile"
                                 << "profile.json";
    QTest::newRow("no record") << "no record"
                               << "record file";
    QTest::newRow("PIN file used up") << "pins used up"
                                      << "every PIN is used";
    QTest::newRow("random PINs kept nowhere") << "random unrecorded"
                                              << "--record-pins";
    QTest::newRow("a PIN that begins with #") << "pin with hash"
                                              << "pins.txt: line 2 begins with \"#\"";
    QTest::newRow("a profile's PIN that begins with #, kept in clear")
        << "profile pin with hash"
        << "--record-pins: the profile's PIN begins with \"#\"";
}

void TestLine::setupRefused() {
    QFETCH(QString, change);
    QFETCH(QString, says);
    Line line(1);
    ProvisionSetup s = line.setup(QStringLiteral("COM1"));
    if (change == QLatin1String("ports"))
        s.ports.clear();
    else if (change == QLatin1String("no name"))
        s.name.clear();
    else if (change == QLatin1String("bad name"))
        s.name = QStringLiteral("CAB");
    else if (change == QLatin1String("missing profile"))
        s.profile = line.dir.filePath(QStringLiteral("missing.json"));
    else if (change == QLatin1String("bad profile"))
        writeFile(line.profile, R"({"format": "quillor-profile", "version": 1, "colour": "blue"})");
    else if (change == QLatin1String("no record"))
        s.record.clear();
    else if (change == QLatin1String("pins used up")) {
        s.pins = line.dir.filePath(QStringLiteral("pins.txt"));
        writeFile(s.pins, "1111\n");
        RecordRow used = row("2026-12-17T09:00:00Z", QString::fromLatin1(addressOf(9)), "CAB-009", "ok");
        used.pin = QStringLiteral("#1");
        writeFile(line.record, ProvisionRecord::serialize({used}));
    } else if (change == QLatin1String("random unrecorded"))
        s.pinRandom = QStringLiteral("6");
    else if (change == QLatin1String("profile pin with hash")) {
        writeFile(line.profile, QByteArray(kProfile).replace("\"4711\"", "\"#2\""));
        s.recordPins = true;
    } else if (change == QLatin1String("pin with hash")) {
        s.pins = line.dir.filePath(QStringLiteral("pins.txt"));
        writeFile(s.pins, "1111\n#2\n3333\n");
    }
    line.window->setSetup(s);
    QVERIFY(!line.window->start());
    QVERIFY(!line.window->running());
    QVERIFY2(line.setupError().contains(says), qPrintable(line.setupError()));
    QVERIFY(!line.setupError().contains(QLatin1String("#2")) &&
            !line.setupError().contains(QLatin1String("1111")));
    QVERIFY(line.find("setup")->isEnabled());
    // Nothing was sent to the cable.
    QVERIFY(line.at(1).receivedBytes().empty());
}

void TestLine::recordFromElsewhere() {
    Line line(1);
    line.window->setSetup(line.setup(QStringLiteral("COM1")));
    QCOMPARE(line.table()->rowCount(), 0);
    // Another process's update, replacing the file whole.
    ProvisionRecord other(line.record, false);
    other.update([](QList<RecordRow> &rows) {
        rows << row("2026-12-17T09:00:00Z", "00:1A:7D:DA:71:01", "CAB-001", "ok");
        return true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(line.table()->rowCount(), 1, kLong);
    other.update([](QList<RecordRow> &rows) {
        rows << row("2026-12-17T09:05:00Z", "00:1A:7D:DA:71:02", "CAB-002", "failed: the adapter is gone");
        return true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(line.table()->rowCount(), 2, kLong);
    QCOMPARE(line.cell(0, 3), QStringLiteral("CAB-002"));
    QCOMPARE(line.find<QLabel>("totalFailed")->text(), QStringLiteral("failed: 1"));
    // An edit in place (a text editor's save) is seen too.
    QList<RecordRow> rows = line.rows();
    rows << row("2026-12-17T09:10:00Z", "00:1A:7D:DA:71:03", "CAB-003", "verified");
    writeFile(line.record, ProvisionRecord::serialize(rows));
    QTRY_COMPARE_WITH_TIMEOUT(line.table()->rowCount(), 3, kLong);
    QCOMPARE(line.cell(0, 3), QStringLiteral("CAB-003"));

    // PINs from a file: the totals say how many are left after the lines the record shows used.
    QCOMPARE(line.find<QLabel>("pinsLeft")->text(), QStringLiteral("PINs left: —"));
    ProvisionSetup s = line.setup(QStringLiteral("COM1"));
    s.pins = line.dir.filePath(QStringLiteral("pins.txt"));
    writeFile(s.pins, "1111\n2222\n\n3333\n");
    line.window->setSetup(s);
    other.update([](QList<RecordRow> &rows) {
        rows.last().pin = QStringLiteral("#2");
        return true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(line.find<QLabel>("pinsLeft")->text(), QStringLiteral("PINs left: 1"), kLong);
}

// Options that can't work together, given to the board from a shortcut, are said in words (stderr and the
// window), nothing is started, and the board stays up for the operator to mend them.
void TestLine::badOptionsShownInWords() {
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("profile.json"));
    writeFile(profile, kProfile);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILLOR_LINE),
            {profile, "--ports", "COM1", "--name", "CAB-{n:03}", "--record", dir.filePath("record.csv"),
             "--port-map", dir.path(), "--label-pin", "--start"});
    QVERIFY(p.waitForStarted());
    const auto end = qScopeGuard([&p] {
        p.terminate();
        p.waitForFinished(kLong);
    });
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += p.readAllStandardError())
                                  .contains("quillor-line: not started: --label-size and --label-pin "
                                            "need --labels"),
                              err.constData(), kLong);
    QCOMPARE(p.state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(dir.filePath("record.csv")));
}

void TestLine::terminationSignal_data() {
    QTest::addColumn<bool>("x11");
    QTest::addColumn<bool>("locked"); // the record locked by a board on another host all along
    QTest::newRow("offscreen") << false << false;
    // On X11, Qt takes its own options out of the arguments, -name among them, and --name is the pattern.
    QTest::newRow("X11 (xvfb-run)") << true << false;
    // The station waits for the lock; the signal ends the board while the lock is still held.
    QTest::newRow("record locked elsewhere") << false << true;
}

void TestLine::terminationSignal() {
    QFETCH(bool, x11);
    QFETCH(bool, locked);
    if (x11 && QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        QSKIP("xvfb-run is not installed (Debian: xvfb): the board under X11 is not checked");
    QTemporaryDir mapDir;
    QTemporaryDir dir;
    sim::AdapterSim adapter;
    adapter.setParam("ADDRESS", addressOf(1));
    adapter.setLateMs(700);
    adapter.setFault(sim::Fault::Late, "NAME");
    QVERIFY(adapter.linkAs(mapDir.path(), 1));
    const QString profile = dir.filePath(QStringLiteral("profile.json"));
    const QString record = dir.filePath(QStringLiteral("record.csv"));
    writeFile(profile, kProfile);
    if (locked)
        writeFile(record + QStringLiteral(".lock"), "4242\nquillor-line\nbench-7\n");
    QTemporaryDir scratch;
    const QString pidFile = scratch.filePath(QStringLiteral("pid"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLOR_LINE_TEST_TIMINGS"), QStringLiteral("fast"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), x11 ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PID_FILE"), pidFile);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList args{profile,    "--ports", "COM1",       "--name",      "CAB-{n:03}",
                           "--record", record,    "--port-map", mapDir.path(), "--start"};
    // The board itself is signalled, not the virtual X server's runner, so its process id is written down.
    const QStringList run{"sh", "-c", "\"$0\" \"$@\" & echo $! >\"$PID_FILE\"; wait $!", QUILLOR_LINE};
    p.start(x11 ? QStringLiteral("xvfb-run") : run[0], (x11 ? QStringList{"-a"} + run : run.mid(1)) + args);
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, kLong);
    QFile pidText(pidFile);
    QVERIFY(pidText.open(QIODevice::ReadOnly));
    const auto board = static_cast<pid_t>(pidText.readAll().trimmed().toInt());
    QVERIFY(board > 0);
    // A board left running by a failed check is ended, so that it holds no cable or display afterwards.
    const auto leftRunning = qScopeGuard([&p, board] {
        if (p.state() != QProcess::NotRunning) {
            ::kill(board, SIGKILL);
            p.waitForFinished(kLong);
        }
    });
    // A unit under way: its slow name is being written.
    const auto namesAsked = [&adapter] {
        const QList<QByteArray> commands = adapter.commands();
        return std::any_of(commands.begin(), commands.end(),
                           [](const QByteArray &c) { return c.startsWith("NAME=CAB"); });
    };
    // Locked: the unit's address has been read, and its claim waits for the lock (a minute, before).
    const auto addressRead = [&adapter] { return adapter.commands().contains("ADDRESS=?"); };
    QTRY_VERIFY_WITH_TIMEOUT(locked ? addressRead() : namesAsked(), kLong);
    ::kill(board, SIGTERM);
    QVERIFY(p.waitForFinished(kLong));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    if (locked) {
        QVERIFY(QFileInfo::exists(record + QStringLiteral(".lock")));
        QVERIFY(!QFileInfo::exists(record));
        QVERIFY(!namesAsked());
        return;
    }
    const QList<RecordRow> rows = ProvisionRecord(record, false).rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().name, QStringLiteral("CAB-001"));
    QCOMPARE(rows.first().result, QStringLiteral("failed: interrupted"));
    QVERIFY(!QFileInfo::exists(record + QStringLiteral(".lock")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"profile.json", "record.csv"}));
}

// The README's picture of the board, three stations in three states; made by scripts/screenshots.
void TestLine::picture() {
    const QString path = qEnvironmentVariable("QUILLOR_LINE_SHOT");
    if (path.isEmpty())
        QSKIP("picture mode only: QUILLOR_LINE_SHOT names the file for the board's picture");
    Line line(3);
    line.window->resize(1280, 800);
    ProvisionSetup s = line.setup(QStringLiteral("COM1,COM2,COM3"));
    line.window->setSetup(s);
    QVERIFY(line.window->start());
    line.at(1).plug(addressOf(1));
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM1")->stateText(), QStringLiteral("ok"), kLong);
    line.at(3).plug(addressOf(3));
    line.at(3).setFault(sim::Fault::Error, "PIN");
    QTRY_COMPARE_WITH_TIMEOUT(line.tile("COM3")->stateText(), QStringLiteral("failed"), kLong);
    line.at(2).plug(addressOf(2));
    line.at(2).setLateMs(900);
    line.at(2).setFault(sim::Fault::Late, "NAME");
    QTRY_VERIFY_WITH_TIMEOUT(line.tile("COM2")->stepText().startsWith(QStringLiteral("writing")), kLong);
    QTest::qWait(200); // the last repaint
    QVERIFY(line.window->grab().save(path));
}

QTEST_MAIN(TestLine)
#include "tst_line.moc"
