// quillor-cli provision run as a process against simulated adapters on pseudo-terminals, one per port, linked
// as COM1, COM2, ... into a temporary port map: what goes over the wire, what the record holds afterwards,
// what the tool prints and exits with.

#include "labelreader.h"
#include "provisionbench.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QSet>
#include <csignal>
#include <memory>

#include <optional>

using namespace provisionbench;

class TestCliProvision : public QObject {
    Q_OBJECT
private slots:
    void unitOutcomes_data();
    void unitOutcomes();
    void failedUnitComesBackWithItsName();
    void twoProcessesShareARecord();
    void pinFileRunsOut();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void interruptedUnitLeavesAConsistentRecord();
    void threePortsAtOnce();
    void lineOfMixedModules();
    void stationTakesOneAdapterAfterAnother();
    void portsWithoutAnAdapter_data();
    void portsWithoutAnAdapter();
    void recordLockedElsewhere_data();
    void recordLockedElsewhere();
    void portHeldByAnotherProgram();
    void unitsNotWritten_data();
    void unitsNotWritten();
    void pinSourcesRefused_data();
    void pinSourcesRefused();
    void pinFileChangedOnPurpose();
    void pinFileReadWhenAPinIsNeeded();
    void filesSavedByOtherEditors_data();
    void filesSavedByOtherEditors();
    void pinFileEditedDuringTheRun_data();
    void pinFileEditedDuringTheRun();
    void reprovisionReadsALineOnlyInItsFile();
    void randomPinsDifferFromTheRecord();
    void clearPinStaysWithItsUnit();
    void remoteConnectionEndsTheUnit();
    void remoteConnectionInThePauseOfAUnit();
    void readBackAsksOnlyWhatWasWritten_data();
    void readBackAsksOnlyWhatWasWritten();
    void readBackFailsTheUnit_data();
    void readBackFailsTheUnit();
    void unitLogs_data();
    void unitLogs();
    void unitLogThatCantBeWritten();
    void socketStationFollowsItsCable();
    void emptySocket_data();
    void emptySocket();
    void portsShowsTheSockets();
    void socketOfSeveralPortsIsRefused();
    void comNumbersPastTheWindowsList();
    void labelsForUnits_data();
    void labelsForUnits();
};

void TestCliProvision::unitOutcomes_data() {
    QTest::addColumn<QByteArray>("recordRow"); // the record's row for the adapter before the run, if any
    QTest::addColumn<QByteArray>("adapterName");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");      // on stdout
    QTest::addColumn<QByteArray>("result");    // the row's result afterwards
    QTest::addColumn<QByteArray>("finalName"); // the adapter's afterwards
    QTest::addColumn<bool>("written");
    const QByteArray row =
        "2026-12-16T14:41:36+01:00,COM9," + addressOf(7) + ",CAB-007,,ok,12.5,0b7e7b15a768";
    QTest::newRow("fresh unit") << QByteArray() << QByteArray("Quillor-SIM") << QStringList{} << 0
                                << QByteArray("COM1: 00:1A:7D:DA:71:07 CAB-001 ok") << QByteArray("ok")
                                << QByteArray("CAB-001") << true;
    QTest::newRow("fresh unit after the record's highest name")
        << QByteArray("2026-12-16T14:41:36+01:00,COM9,00:00:00:00:00:01,CAB-041,,ok,1.0,0b7e7b15a768")
        << QByteArray("Quillor-SIM") << QStringList{} << 0 << QByteArray("CAB-042 ok") << QByteArray("ok")
        << QByteArray("CAB-042") << true;
    QTest::newRow("fresh unit from --first")
        << QByteArray() << QByteArray("Quillor-SIM") << QStringList{"--first", "100"} << 0
        << QByteArray("CAB-100 ok") << QByteArray("ok") << QByteArray("CAB-100") << true;
    QTest::newRow("already provisioned") << row << QByteArray("CAB-007") << QStringList{} << 0
                                         << QByteArray("COM1: 00:1A:7D:DA:71:07 already CAB-007, verified")
                                         << QByteArray("verified") << QByteArray("CAB-007") << false;
    QTest::newRow("no longer matches its row")
        << row << QByteArray("CAB-999") << QStringList{} << 1
        << QByteArray("already CAB-007, but it differs from its record: NAME: the profile says CAB-007, the "
                      "adapter has CAB-999")
        << QByteArray(
               "failed: differs from its record: NAME: the profile says CAB-007, the adapter has CAB-999")
        << QByteArray("CAB-999") << false;
    const QByteArray differs =
        "failed: differs from its record: NAME: the profile says CAB-007, the adapter has CAB-999";
    QTest::newRow("found to differ before, still differs")
        << QByteArray(row).replace(",ok,", ",\"" + differs + "\",") << QByteArray("CAB-999") << QStringList{}
        << 1 << QByteArray("already CAB-007, but it differs from its record") << differs
        << QByteArray("CAB-999") << false;
    QTest::newRow("found to differ before, matches again")
        << QByteArray(row).replace(",ok,", ",\"" + differs + "\",") << QByteArray("CAB-007") << QStringList{}
        << 0 << QByteArray("already CAB-007, verified") << QByteArray("verified") << QByteArray("CAB-007")
        << false;
    QTest::newRow("no longer matches, --reprovision")
        << row << QByteArray("CAB-999") << QStringList{"--reprovision"} << 0 << QByteArray("CAB-007 ok")
        << QByteArray("ok") << QByteArray("CAB-007") << true;
}

void TestCliProvision::unitOutcomes() {
    QFETCH(QByteArray, recordRow);
    QFETCH(QByteArray, adapterName);
    QFETCH(QStringList, more);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, finalName);
    QFETCH(bool, written);
    Bench b;
    sim::AdapterSim &s = b.plug(1, 7);
    s.setParam("NAME", adapterName);
    if (!recordRow.isEmpty()) {
        b.write(b.record, kOlderHeader + '\n' + recordRow + '\n');
        // The recorded unit holds the profile already, but for the name the case gives it.
        for (const auto &[k, v] : {std::pair{"AUTO", "Y"},
                                   {"DETECT", "N"},
                                   {"DIP", "Y"},
                                   {"RECONNECT", "Y"},
                                   {"DISCOVER", "N"},
                                   {"PIN", "4711"},
                                   {"ROLE", "S"},
                                   {"BAUD", "19200"},
                                   {"PARITY", "N"},
                                   {"STOP", "1"},
                                   {"FLOW", "N"}})
            s.setParam(k, v);
    }
    const Run r = b.run(b.args(QStringLiteral("COM1"), more + QStringList{"--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == exitCode, r.err.right(2000).constData());
    QVERIFY2(r.out.contains(says), r.out.constData());
    checkOutput(r);
    QCOMPARE(s.param("NAME"), finalName);
    QCOMPARE(b.rowOf(addressOf(7)).value(5), result);
    // The row is the latest truth about the unit: where and when it was last seen.
    QCOMPARE(b.rowOf(addressOf(7)).value(1), QByteArray("COM1"));
    QCOMPARE(b.rowOf(addressOf(7)).value(3),
             recordRow.contains(addressOf(7)) ? QByteArray("CAB-007") : finalName);
    if (written) {
        QVERIFY(Bench::setCommands(s).contains("NAME=" + finalName));
        QCOMPARE(s.param("PIN"), QByteArray("4711"));
        QCOMPARE(s.param("AUTO"), QByteArray("Y"));
    } else {
        QCOMPARE(Bench::setCommands(s), QList<QByteArray>());
    }
    // The profile's PIN is not kept in the record without --record-pins.
    QVERIFY(!b.recordText().contains("4711"));
}

void TestCliProvision::failedUnitComesBackWithItsName() {
    Bench b;
    // The adapter vanishes once its write has begun (the real timings leave the time to see it begin).
    b.plug(1, 7);
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1"), {"--once", "--wait", "20"}), true);
    QTRY_VERIFY_WITH_TIMEOUT(!Bench::setCommands(b.at(1)).isEmpty(), 60000);
    b.at(1).hangUp();
    Run r = Bench::finish(p);
    QCOMPARE(r.exitCode, 1);
    QList<QByteArray> row = b.rowOf(addressOf(7));
    QCOMPARE(row.value(3), QByteArray("CAB-001"));
    QVERIFY2(row.value(5).startsWith("failed: "), row.join(',').constData());

    // Another unit meanwhile gets the next name; the failed one, back on the cable, gets its own again.
    b.plug(1, 8);
    QCOMPARE(b.run(b.args(QStringLiteral("COM1"), {"--once", "--wait", "20"})).exitCode, 0);
    QCOMPARE(b.rowOf(addressOf(8)).value(3), QByteArray("CAB-002"));
    b.plug(1, 7);
    r = b.run(b.args(QStringLiteral("COM1"), {"--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    row = b.rowOf(addressOf(7));
    QCOMPARE(row.value(3), QByteArray("CAB-001"));
    QCOMPARE(row.value(5), QByteArray("ok"));
    QCOMPARE(row.value(9), QByteArray("rs232"));
    QCOMPARE(b.at(1).param("NAME"), QByteArray("CAB-001"));
    QCOMPARE(b.rows().size(), 2);
}

void TestCliProvision::twoProcessesShareARecord() {
    Bench b;
    constexpr int kPorts = 4;
    for (int port = 1; port <= kPorts; ++port)
        b.plug(port, port);
    QProcess p[kPorts];
    for (int i = 0; i < kPorts; ++i)
        b.start(p[i], b.args(QStringLiteral("COM%1").arg(i + 1), {"--once", "--wait", "20"}));
    for (QProcess &proc : p) {
        const Run r = Bench::finish(proc);
        QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    }
    QSet<QByteArray> names;
    for (const QList<QByteArray> &row : b.rows()) {
        names.insert(row.value(3));
        QCOMPARE(row.value(5), QByteArray("ok"));
    }
    QCOMPARE(names, (QSet<QByteArray>{"CAB-001", "CAB-002", "CAB-003", "CAB-004"}));
    for (int port = 1; port <= kPorts; ++port)
        QCOMPARE(b.at(port).param("NAME"), b.rowOf(addressOf(port)).value(3));
}

void TestCliProvision::pinFileRunsOut() {
    Bench b;
    const QString pins = b.dir.filePath(QStringLiteral("pins.txt"));
    Bench::write(pins, "5551\n5552\n");
    for (int port = 1; port <= 3; ++port)
        b.plug(port, port);
    const Run r = b.run(b.args(QStringLiteral("COM1,COM2,COM3"), {"--pins", pins, "--once", "--wait", "20"}));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("the PIN file has no unused PIN left"), r.out.constData());
    checkOutput(r, {"5551", "5552"});
    // Two units got a PIN each, in order, recorded by line; the third got nothing written and no row.
    const QList<QList<QByteArray>> rows = b.rows();
    QCOMPARE(rows.size(), 2);
    QSet<QByteArray> refs;
    for (const QList<QByteArray> &row : rows) {
        refs.insert(row.value(4));
        QCOMPARE(row.value(5), QByteArray("ok"));
        const int port = row.value(1).mid(3).toInt();
        QCOMPARE(b.at(port).param("PIN"), row.value(4) == "#1" ? QByteArray("5551") : QByteArray("5552"));
    }
    QCOMPARE(refs, (QSet<QByteArray>{"#1", "#2"}));
    // Each row names the PIN file it took its line from, by its SHA-256, the line and the file's lines.
    const QByteArray sha = QCryptographicHash::hash("5551\n5552\n", QCryptographicHash::Sha256).toHex();
    for (const QList<QByteArray> &row : rows)
        QCOMPARE(row.value(8), sha + ':' + row.value(4).mid(1) + "/2");
    int untouched = 0;
    for (int port = 1; port <= 3; ++port)
        untouched += Bench::setCommands(b.at(port)).isEmpty() ? 1 : 0;
    QCOMPARE(untouched, 1);
    // A later run with every PIN used refuses before it sends anything.
    b.plug(1, 9);
    const Run again = b.run(b.args(QStringLiteral("COM1"), {"--pins", pins, "--once"}));
    QCOMPARE(again.exitCode, 2);
    QCOMPARE(b.at(1).received(), QByteArray());
}

void TestCliProvision::refusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("args"); // replacing the pattern's, or added
    QTest::addColumn<QByteArray>("says");
    const QStringList none;
    QTest::newRow("record not ours") << QByteArray("name,address\nCAB-001,00:1A:7D:DA:71:13\n") << none
                                     << QByteArray("not a provisioning record");
    QTest::newRow("record malformed")
        << kOlderHeader + "\n2026-12-16T14:41:36+01:00,COM1,00:1A,CAB-001,,ok,1.0,"
                          "0b7e7b15a768\n"
        << none << QByteArray("line 2");
    QTest::newRow("pattern without placeholder")
        << QByteArray() << QStringList{"--name", "CAB-001"} << QByteArray("placeholder");
    QTest::newRow("pattern with two")
        << QByteArray() << QStringList{"--name", "{n}-{n}"} << QByteArray("only one placeholder");
    QTest::newRow("PIN file missing")
        << QByteArray() << QStringList{"--pins", "/nonexistent/pins"} << QByteArray("cannot read");
    QTest::newRow("random PINs kept nowhere")
        << QByteArray() << QStringList{"--pin-random", "6"} << QByteArray("--record-pins");
    QTest::newRow("port twice") << QByteArray() << QStringList{"--ports", "COM1,com1"} << QByteArray("twice");
    QTest::newRow("socket without its location")
        << QByteArray() << QStringList{"--ports", "COM1,socket: "} << QByteArray("the socket's location");
    QTest::newRow("socket twice") << QByteArray()
                                  << QStringList{"--ports", "socket:pci-0000:00:14.0-usb-0:2:1.0-port0,COM1,"
                                                            "SOCKET:pci-0000:00:14.0-usb-0:2:1.0-port0"}
                                  << QByteArray("names socket pci-0000:00:14.0-usb-0:2:1.0-port0 twice");
    QTest::newRow("bad --first") << QByteArray() << QStringList{"--first", "x"} << QByteArray("--first");
    // @ stands for the run's temporary folder.
    QTest::newRow("label size too small")
        << QByteArray() << QStringList{"--labels", "@/l", "--label-size", "10x25"}
        << QByteArray("--label-size \"10x25\": each side must be from 15 to 200 mm");
    QTest::newRow("label size not WxH")
        << QByteArray() << QStringList{"--labels", "@/l", "--label-size", "50"}
        << QByteArray("--label-size must be WIDTHxHEIGHT in millimetres");
    QTest::newRow("label size without labels")
        << QByteArray() << QStringList{"--label-size", "50x25"} << QByteArray("need --labels");
    QTest::newRow("label folder can't be made")
        << QByteArray() << QStringList{"--labels", "@/profile.json/labels"}
        << QByteArray("--labels: cannot make the label folder");
}

void TestCliProvision::refusedBeforeAnythingIsSent() {
    QFETCH(QByteArray, record);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, says);
    Bench b;
    b.plug(1, 1);
    if (!record.isEmpty())
        Bench::write(b.record, record);
    QStringList all = b.args(QStringLiteral("COM1"), {"--once", "--wait", "5"});
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        const QString value = QString(args[i + 1]).replace(QLatin1Char('@'), b.dir.path());
        const qsizetype at = all.indexOf(args[i]);
        if (at >= 0)
            all[at + 1] = value;
        else
            all << args[i] << value;
    }
    const Run r = b.run(all);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(says), r.err.constData());
    QCOMPARE(b.at(1).received(), QByteArray());
    if (!record.isEmpty())
        QCOMPARE(b.recordText(), record);
}

void TestCliProvision::interruptedUnitLeavesAConsistentRecord() {
    Bench b;
    b.plug(1, 7);
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1"), {"--once", "--wait", "30"}), true);
    // With the real timings the write takes seconds: stop it once its first setting went out.
    QTRY_VERIFY_WITH_TIMEOUT(!Bench::setCommands(b.at(1)).isEmpty(), 60000);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const Run r = Bench::finish(p);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("Interrupted"));
    const QList<QList<QByteArray>> rows = b.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].value(3), QByteArray("CAB-001"));
    QCOMPARE(rows[0].value(5), QByteArray("failed: interrupted"));
    // The command under way was finished, with its line end; the rest of the write was not sent.
    QVERIFY(b.at(1).received().endsWith("\n\r"));
    QVERIFY(!Bench::setCommands(b.at(1)).contains("PIN=4711"));
    QCOMPARE(b.at(1).param("PIN"), QByteArray("1234"));
    QVERIFY(!QFile::exists(b.record + QStringLiteral(".lock")));
}

void TestCliProvision::threePortsAtOnce() {
    Bench b;
    for (int port = 1; port <= 3; ++port)
        b.plug(port, 10 + port);
    // The ports work side by side, shown by order rather than by timing: the adapters come onto the cable
    // last port first, each once the one before is done, which a tool taking the ports one after another
    // would never finish. Until then the cables of COM1 and COM2 are bare.
    b.at(1).unplug();
    b.at(2).unplug();
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1,COM2,COM3"), {"--once", "--wait", "120"}));
    for (int port = 3; port >= 1; --port) {
        if (port < 3)
            b.at(port).plug(addressOf(10 + port));
        QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(10 + port)).value(5), QByteArray("ok"), 60000);
        for (int waiting = 1; waiting < port; ++waiting) {
            QVERIFY(b.at(waiting).commands().isEmpty());
            QVERIFY(b.rowOf(addressOf(10 + waiting)).isEmpty());
        }
    }
    const Run r = Bench::finish(p);
    QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    checkOutput(r);
    QSet<QByteArray> names;
    for (int port = 1; port <= 3; ++port) {
        const QList<QByteArray> row = b.rowOf(addressOf(10 + port));
        QCOMPARE(row.value(1), QByteArray("COM") + QByteArray::number(port));
        QCOMPARE(row.value(5), QByteArray("ok"));
        QCOMPARE(b.at(port).param("NAME"), row.value(3));
        names.insert(row.value(3));
    }
    QCOMPARE(names, (QSet<QByteArray>{"CAB-001", "CAB-002", "CAB-003"}));
}

void TestCliProvision::stationTakesOneAdapterAfterAnother() {
    Bench b;
    b.plug(1, 1);
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1"), {"--wait", "60"}));
    QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(1)).value(5), QByteArray("ok"), 30000);
    // The operator takes it off the cable and puts on the next.
    b.takeOffAndPlug(p, 2);
    // Ctrl-C while the station waits for the next adapter is the ordinary end of a batch.
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Run r = Bench::finish(p);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(b.rowOf(addressOf(2)).value(3), QByteArray("CAB-002"));
    QCOMPARE(b.rows().size(), 2);
}

void TestCliProvision::portsWithoutAnAdapter_data() {
    QTest::addColumn<bool>("device"); // a device behind COM1 (that never answers), or none
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("--once, nothing answers")
        << true << true << 1 << QByteArray("no adapter answered within 1 s");
    QTest::newRow("batch, nothing answers any more") << true << false << 0 << QByteArray();
    QTest::newRow("no device") << false << true << 3 << QByteArray("COM1 could not be opened");
}

void TestCliProvision::portsWithoutAnAdapter() {
    QFETCH(bool, device);
    QFETCH(bool, once);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    Bench b;
    if (device)
        b.plug(1, 1).setFault(sim::Fault::Silent);
    else
        QVERIFY(
            QFile::link(QStringLiteral("/nonexistent/ttyUSB9"), b.mapDir.filePath(QStringLiteral("COM1"))));
    const Run r = b.run(b.args(QStringLiteral("COM1"),
                               once ? QStringList{"--once", "--wait", "1"} : QStringList{"--wait", "1"}));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((r.out + r.err).contains(says), (r.out + r.err).constData());
    QVERIFY(b.rows().isEmpty());
    // The probes that found nothing are not logged.
    QVERIFY(!r.err.contains("Send Command : AT"));
}

// The record's lock as a board on another host leaves it, in the lock file's own form: no one here can tell
// whether its holder still runs.
const QByteArray kForeignLock = "4242\nquillor-line\nbench-7\n";
const QByteArray kForeignHolder = "quillor-line on host bench-7 (pid 4242) since ";

void TestCliProvision::recordLockedElsewhere_data() {
    QTest::addColumn<QString>("end"); // how the run ends: a signal, or --break-lock and a unit
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGINT") << "SIGINT";
    QTest::newRow("--break-lock") << "--break-lock";
}

// A station waiting for a lock says whose it is, and a signal ends the run while the lock is still held: the
// wait (a minute before) ends with the stop. --break-lock removes it knowingly.
void TestCliProvision::recordLockedElsewhere() {
    QFETCH(QString, end);
    Bench b;
    b.plug(1, 1);
    const QString lockPath = b.record + QStringLiteral(".lock");
    Bench::write(lockPath, kForeignLock);
    QProcess p;
    if (end == QLatin1String("--break-lock")) {
        const Run r = b.run(b.args(QStringLiteral("COM1"), {"--break-lock", "--once", "--wait", "20"}));
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.err.contains("quillor-cli: removed the record's lock, held by " + kForeignHolder),
                 r.err.constData());
        QCOMPARE(b.rowOf(addressOf(1)).value(5), QByteArray("ok"));
        QVERIFY(!QFileInfo::exists(lockPath));
        return;
    }
    b.start(p, b.args(QStringLiteral("COM1")));
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (err += p.readAllStandardError()).contains("] The record is locked by " + kForeignHolder),
        err.constData(), 30000);
    ::kill(static_cast<pid_t>(p.processId()), end == QLatin1String("SIGTERM") ? SIGTERM : SIGINT);
    // Well before the minute the wait took before; the lock is still there, so the wait ended by the stop.
    QVERIFY2(p.waitForFinished(20000), "the run did not end while the record was locked");
    QVERIFY(QFileInfo::exists(lockPath));
    err += p.readAllStandardError();
    const QByteArray out = p.readAllStandardOutput();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(
        out.contains("COM1: failed: stopped while " + b.record.toUtf8() + " was locked by " + kForeignHolder),
        (out + err.right(1500)).constData());
    // Nothing was written to the adapter, and the record was not touched.
    QCOMPARE(Bench::setCommands(b.at(1)), QList<QByteArray>{});
    QVERIFY(b.recordText().isEmpty());
}

// A port that another program holds: the station says so in the port layer's words, and opens it once it is
// free, instead of ending.
void TestCliProvision::portHeldByAnotherProgram() {
    Bench b;
    sim::AdapterSim &s = b.plug(1, 1);
    // The serial layer's lock file, as a terminal program on this host holds the port.
    QLockFile held(QStringLiteral("/var/lock/LCK..") +
                   s.devicePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    QVERIFY(held.tryLock(0));
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1"), {"--wait", "60"}));
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += p.readAllStandardError()).contains("is in use by another program"),
                              err.constData(), 30000);
    QVERIFY2(p.state() == QProcess::Running, err.constData());
    held.unlock();
    QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(1)).value(5), QByteArray("ok"), 30000);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Run r = Bench::finish(p);
    err += r.err;
    QVERIFY2(err.contains("COM1: [") && err.contains("is open again"), err.constData());
    QCOMPARE(r.exitCode, 0);
}

void TestCliProvision::unitsNotWritten_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("faulty"); // the keyword the adapter answers ERROR to, if any
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");   // on stdout or stderr
    QTest::addColumn<QByteArray>("result"); // the unit's row afterwards; empty: no row
    QTest::addColumn<QList<QByteArray>>("sent");
    const QByteArray emptyPin = QByteArray(kProfile).replace(R"("pin": "4711")", R"("pin": "")");
    const QByteArray emptyName =
        QByteArray(kProfile).replace(R"("pin": "4711")", R"("name": "", "pin": "4711")");
    QTest::newRow("PIN unread")
        << kProfile << QByteArray("PIN") << QStringList{} << 1
        << QByteArray("COM1: 00:1A:7D:DA:71:07 CAB-001 failed: no answer ending in OK to: PIN")
        << QByteArray("failed: no answer ending in OK to: PIN") << QList<QByteArray>{};
    QTest::newRow("empty PIN") << emptyPin << QByteArray() << QStringList{} << 2
                               << QByteArray("--allow-empty PIN") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("empty NAME") << emptyName << QByteArray() << QStringList{} << 2
                                << QByteArray("--allow-empty NAME") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("unknown key allowed empty")
        << emptyPin << QByteArray() << QStringList{"--allow-empty", "PINS"} << 2 << QByteArray("PINS")
        << QByteArray() << QList<QByteArray>{};
    // Taken, but not sent: each adapter keeps its PIN.
    QTest::newRow("empty PIN allowed")
        << emptyPin << QByteArray() << QStringList{"--allow-empty", "pin"} << 0 << QByteArray("CAB-001 ok")
        << QByteArray("ok") << QList<QByteArray>{"AUTO=Y", "DISCOVER=N", "NAME=CAB-001"};
}

void TestCliProvision::unitsNotWritten() {
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, faulty);
    QFETCH(QStringList, more);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    QFETCH(QByteArray, result);
    QFETCH(QList<QByteArray>, sent);
    Bench b;
    Bench::write(b.profile, profile);
    sim::AdapterSim &s = b.plug(1, 7);
    if (!faulty.isEmpty())
        s.setFault(sim::Fault::Error, faulty);
    const Run r = b.run(b.args(QStringLiteral("COM1"), more + QStringList{"--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == exitCode, r.err.right(2000).constData());
    QVERIFY2((r.out + r.err).contains(says), (r.out + r.err).constData());
    checkOutput(r);
    QCOMPARE(b.rowOf(addressOf(7)).value(5), result);
    QCOMPARE(Bench::setCommands(s), sent);
    if (exitCode == 2)
        QCOMPARE(s.received(), QByteArray());
    // A batch never blanks a PIN: the adapter keeps its own but for the one it was given.
    QCOMPARE(s.param("PIN"), sent.contains("PIN=4711") ? QByteArray("4711") : QByteArray("1234"));
}

void TestCliProvision::pinSourcesRefused_data() {
    QTest::addColumn<QByteArray>("pinFile"); // "PINS" in the arguments stands for it
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QByteArray>("says");
    const QByteArray was = "5551\n5552\n5553\n";
    const QByteArray sha = QCryptographicHash::hash(was, QCryptographicHash::Sha256).toHex();
    const QByteArray row = "2026-12-16T14:41:36+01:00,COM9,00:1A:7D:DA:71:01,CAB-001,";
    const QStringList pins{"--pins", "PINS"};
    QTest::newRow("random PINs of 4 digits")
        << QByteArray() << QByteArray() << QStringList{"--pin-random", "4", "--record-pins"}
        << QByteArray("--pin-random-short");
    QTest::newRow("random PINs of 5 digits")
        << QByteArray() << QByteArray() << QStringList{"--pin-random", "5", "--record-pins"}
        << QByteArray("--pin-random-short");
    QTest::newRow("a PIN twice in the file")
        << QByteArray("1111\n2222\n3333\n2222\n") << QByteArray() << pins << QByteArray("lines 2 and 4");
    QTest::newRow("file changed where the record holds a PIN in clear")
        << QByteArray("5551\n9992\n5553\n")
        << kPinFileHeader + '\n' + row + "5552,ok,1.0,0b7e7b15a768," + sha + ":2/3\n"
        << pins << QByteArray("line 2");
    QTest::newRow("file shorter than a recorded line")
        << QByteArray("5551\n5552\n")
        << kPinFileHeader + '\n' + row + "#3,ok,1.0,0b7e7b15a768," + sha + ":3/3\n"
        << pins << QByteArray("line 3");
    QTest::newRow("file changed where the record holds line numbers")
        << QByteArray("9991\n5552\n5553\n")
        << kPinFileHeader + '\n' + row + "#2,ok,1.0,0b7e7b15a768," + sha + ":2/3\n"
        << pins << QByteArray("SHA-256 differs from the one the record holds (it had 3 lines, it has 3)");
}

void TestCliProvision::pinSourcesRefused() {
    QFETCH(QByteArray, pinFile);
    QFETCH(QByteArray, record);
    QFETCH(QStringList, more);
    QFETCH(QByteArray, says);
    Bench b;
    b.plug(1, 7);
    const QString pins = b.dir.filePath(QStringLiteral("pins.txt"));
    if (!pinFile.isEmpty())
        Bench::write(pins, pinFile);
    if (!record.isEmpty())
        Bench::write(b.record, record);
    more.replaceInStrings(QStringLiteral("PINS"), pins);
    const Run r = b.run(b.args(QStringLiteral("COM1"), more + QStringList{"--once", "--wait", "5"}));
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(says), r.err.constData());
    checkOutput(r, {"1111", "2222", "3333", "5551", "5552", "5553", "9991", "9992"});
    QCOMPARE(b.at(1).received(), QByteArray());
    QCOMPARE(b.recordText(), record);
}

void TestCliProvision::pinFileChangedOnPurpose() {
    Bench b;
    const QString pins = b.dir.filePath(QStringLiteral("pins.txt"));
    Bench::write(pins, "5551\n5552\n5553\n");
    b.plug(1, 1);
    QCOMPARE(b.run(b.args(QStringLiteral("COM1"), {"--pins", pins, "--once", "--wait", "20"})).exitCode, 0);
    QCOMPARE(b.rowOf(addressOf(1)).value(4), QByteArray("#1"));
    // The user replaces the unused PINs: refused until it is said to be on purpose.
    const QByteArray edited = "5551\n7772\n7773\n";
    Bench::write(pins, edited);
    b.plug(1, 2);
    Run r = b.run(b.args(QStringLiteral("COM1"), {"--pins", pins, "--once", "--wait", "20"}));
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("--pins-changed-ok"), r.err.constData());
    QCOMPARE(b.at(1).received(), QByteArray());
    r = b.run(
        b.args(QStringLiteral("COM1"), {"--pins", pins, "--pins-changed-ok", "--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    checkOutput(r, {"5551", "7772", "7773"});
    QCOMPARE(b.at(1).param("PIN"), QByteArray("7772"));
    const QByteArray sha = QCryptographicHash::hash(edited, QCryptographicHash::Sha256).toHex();
    QCOMPARE(b.rowOf(addressOf(2)).value(8), sha + ":2/3");
    // The record now names the edited file: the next run goes on without being told.
    b.plug(1, 3);
    QCOMPARE(b.run(b.args(QStringLiteral("COM1"), {"--pins", pins, "--once", "--wait", "20"})).exitCode, 0);
    QCOMPARE(b.at(1).param("PIN"), QByteArray("7773"));
}

void TestCliProvision::pinFileReadWhenAPinIsNeeded() {
    Bench b;
    const QString pins = b.dir.filePath(QStringLiteral("pins.txt"));
    Bench::write(pins, "5551\n");
    b.plug(1, 1);
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1"), {"--pins", pins, "--wait", "60"}));
    QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(1)).value(5), QByteArray("ok"), 30000);
    // PINs added to the file while the batch runs are there for its next unit.
    Bench::write(pins, "5551\n5552\n");
    b.takeOffAndPlug(p, 2);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Run r = Bench::finish(p);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(b.at(1).param("PIN"), QByteArray("5552"));
    QCOMPARE(b.rowOf(addressOf(2)).value(4), QByteArray("#2"));
}

// A PIN file or a record saved by Notepad or a spreadsheet (a byte order mark, CRLF, spaces at line ends) is
// read as meant: the PIN goes over the wire as it is, nothing around it. A PIN that begins with "#", which
// the record could not tell from a line number, is refused before anything is sent.
void TestCliProvision::filesSavedByOtherEditors_data() {
    QTest::addColumn<QByteArray>("pinFile");
    QTest::addColumn<QByteArray>("record"); // "SHA" stands for the PIN file's SHA-256
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("pin");    // what PIN= sends; empty: nothing is sent
    QTest::addColumn<QByteArray>("rowPin"); // the new row's pin column
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("PIN file: byte order mark, CRLF, spaces and tabs")
        << QByteArray("\xEF\xBB\xBF"
                      "5551 \t\r\n\r\n5552\t\r\n")
        << QByteArray() << 0 << QByteArray("5551") << QByteArray("#1") << QByteArray("CAB-001 ok");
    QTest::newRow("record: byte order mark, CRLF, spaces")
        << QByteArray("5551\r\n5552\r\n5553\r\n")
        << "\xEF\xBB\xBF" + kPinFileHeader +
               " \r\n2026-12-16T14:41:36+01:00,COM9,00:1A:7D:DA:71:01,CAB-001,#1,ok,1.0,0b7e7b15a768,SHA:1/3 "
               "\r\n"
        << 0 << QByteArray("5552") << QByteArray("#2") << QByteArray("CAB-002 ok");
    QTest::newRow("a PIN that begins with #")
        << QByteArray("5551\n#2\n5553\n") << QByteArray() << 2 << QByteArray() << QByteArray()
        << QByteArray("pins.txt: line 2 begins with \"#\"");
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE"
                                          "5\0"
                                          "5\0"
                                          "5\0"
                                          "1\0",
                                          10)
                            << QByteArray() << 2 << QByteArray() << QByteArray() << QByteArray("UTF-16");
}

void TestCliProvision::filesSavedByOtherEditors() {
    QFETCH(QByteArray, pinFile);
    QFETCH(QByteArray, record);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, pin);
    QFETCH(QByteArray, rowPin);
    QFETCH(QByteArray, says);
    Bench b;
    const QString pins = b.dir.filePath(QStringLiteral("pins.txt"));
    Bench::write(pins, pinFile);
    if (!record.isEmpty())
        Bench::write(
            b.record,
            record.replace("SHA", QCryptographicHash::hash(pinFile, QCryptographicHash::Sha256).toHex()));
    sim::AdapterSim &s = b.plug(1, 7);
    const Run r = b.run(b.args(QStringLiteral("COM1"), {"--pins", pins, "--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == exitCode, r.err.right(2000).constData());
    QVERIFY2((exitCode == 0 ? r.out : r.err).contains(says), (r.out + r.err).constData());
    checkOutput(r, {"5551", "5552", "5553", "#2"});
    if (pin.isEmpty()) {
        QCOMPARE(s.received(), QByteArray());
        QCOMPARE(b.recordText(), record);
        return;
    }
    // On the wire: the PIN's characters between two line ends, not a byte more.
    QVERIFY2(s.received().contains("\n\rPIN=" + pin + "\n\r"), s.received().constData());
    QCOMPARE(s.received().count("PIN=" + pin), 1);
    QVERIFY(!s.received().contains("\xEF\xBB\xBF"));
    QCOMPARE(s.param("PIN"), pin);
    // The record is written back as every record is; its rows are as they were, and the new unit's.
    const QList<QList<QByteArray>> rows = b.rows();
    QCOMPARE(rows.size(), record.isEmpty() ? 1 : 2);
    QCOMPARE(b.rowOf(addressOf(7)).value(4), rowPin);
}

// The PIN file is edited while a run goes on: a line put in front of the others. The next unit gets no PIN
// (and nothing is sent) unless --pins-changed-ok, and then not the PIN the first unit got.
void TestCliProvision::pinFileEditedDuringTheRun_data() {
    QTest::addColumn<bool>("changedOk");
    QTest::newRow("refused") << false;
    QTest::newRow("--pins-changed-ok") << true;
}

void TestCliProvision::pinFileEditedDuringTheRun() {
    QFETCH(bool, changedOk);
    Bench b;
    const QString pins = b.dir.filePath(QStringLiteral("pins.txt"));
    Bench::write(pins, "5551\n5552\n5553\n");
    b.plug(1, 1);
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1"),
                      QStringList{"--pins", pins, "--wait", "60"} +
                          (changedOk ? QStringList{"--pins-changed-ok"} : QStringList{})));
    QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(1)).value(5), QByteArray("ok"), 30000);
    QCOMPARE(b.at(1).param("PIN"), QByteArray("5551"));
    Bench::write(pins, "9990\n5551\n5552\n5553\n");
    b.at(1).hangUp();
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("The adapter is gone"), 30000);
    sim::AdapterSim &second = b.plug(1, 2);
    QByteArray out;
    if (changedOk) {
        QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(2)).value(5), QByteArray("ok"), 30000);
        // Line 2 now holds the first unit's PIN: passed over for line 3.
        QCOMPARE(second.param("PIN"), QByteArray("5552"));
        QCOMPARE(b.rowOf(addressOf(2)).value(4), QByteArray("#3"));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += p.readAllStandardOutput())
                .contains("COM1: failed: the PIN file changed during the run; nothing was sent (" +
                          pins.toUtf8() +
                          ": line 1 is not what it was; --pins-changed-ok goes on with it)\n"),
            30000);
        QCOMPARE(Bench::setCommands(second), QList<QByteArray>{});
        for (const char *pin : {"5551", "5552", "5553", "9990"})
            QVERIFY(!second.received().contains(pin));
        QCOMPARE(b.rowOf(addressOf(2)), QList<QByteArray>{});
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    Run r = Bench::finish(p);
    r.err.prepend(err);
    r.out.prepend(out);
    QCOMPARE(r.exitCode, changedOk ? 0 : 1);
    checkOutput(r, {"5551", "5552", "5553", "9990"});
    QCOMPARE(b.rows().size(), changedOk ? 2 : 1);
}

// A unit written again (--reprovision) whose row names line 1 of a file that is gone: that line of today's
// PIN file is another PIN, not the unit's. It gets the next PIN no row holds, and its row says so.
void TestCliProvision::reprovisionReadsALineOnlyInItsFile() {
    Bench b;
    const QByteArray before = "9991\n9992\n";
    const QByteArray now = "5551\n5552\n5553\n";
    const QString pins = b.dir.filePath(QStringLiteral("pins.txt"));
    Bench::write(pins, now);
    Bench::write(b.record, kPinFileHeader + "\n2026-12-16T14:41:36+01:00,COM9," + addressOf(7) +
                               ",CAB-007,#1,ok,12.5,0b7e7b15a768," +
                               QCryptographicHash::hash(before, QCryptographicHash::Sha256).toHex() +
                               ":1/2\n");
    sim::AdapterSim &s = b.plug(1, 7);
    s.setParam("NAME", "CAB-999");
    const Run r = b.run(b.args(QStringLiteral("COM1"), {"--pins", pins, "--pins-changed-ok", "--reprovision",
                                                        "--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    checkOutput(r, {"5551", "5552", "5553", "9991"});
    QCOMPARE(s.param("PIN"), QByteArray("5552"));
    const QList<QByteArray> row = b.rowOf(addressOf(7));
    QCOMPARE(row.value(4), QByteArray("#2"));
    QCOMPARE(row.value(8), QCryptographicHash::hash(now, QCryptographicHash::Sha256).toHex() + ":2/3");
}

void TestCliProvision::randomPinsDifferFromTheRecord() {
    // The record holds every 4-digit PIN in clear but one: that one is the only PIN a new unit may get.
    Bench b;
    QByteArray record = kOlderHeader + '\n';
    for (int i = 0; i < 10000; ++i) {
        if (i == 4271)
            continue;
        record += "2026-12-16T14:41:36+01:00,COM9,00:00:00:00:" +
                  QByteArray::number(i / 256, 16).rightJustified(2, '0').toUpper() + ':' +
                  QByteArray::number(i % 256, 16).rightJustified(2, '0').toUpper() + ",OLD-" +
                  QByteArray::number(i) + ',' + QByteArray::number(i).rightJustified(4, '0') +
                  ",ok,1.0,0b7e7b15a768\n";
    }
    Bench::write(b.record, record);
    b.plug(1, 7);
    const Run r = b.run(b.args(QStringLiteral("COM1"), {"--pin-random", "4", "--pin-random-short",
                                                        "--record-pins", "--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    QCOMPARE(b.at(1).param("PIN"), QByteArray("4271"));
    QCOMPARE(b.rowOf(addressOf(7)).value(4), QByteArray("4271"));
}

void TestCliProvision::clearPinStaysWithItsUnit() {
    // An earlier run with --record-pins gave the unit its PIN and failed; this one keeps no PINs in clear.
    Bench b;
    Bench::write(b.record, kOlderHeader + "\n2026-12-16T14:41:36+01:00,COM9," + addressOf(7) +
                               ",CAB-007,5678,failed: interrupted,3.0,0b7e7b15a768\n");
    QFile::setPermissions(b.record, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    b.plug(1, 7);
    const Run r = b.run(b.args(QStringLiteral("COM1"), {"--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    checkOutput(r, {"4711", "5678"});
    QCOMPARE(b.at(1).param("PIN"), QByteArray("5678"));
    const QList<QByteArray> row = b.rowOf(addressOf(7));
    QCOMPARE(row.value(5), QByteArray("ok"));
    QCOMPARE(row.value(4), QByteArray("5678"));
    // A record that holds a PIN in clear is its owner's alone.
    QCOMPARE(QFile::permissions(b.record) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

// A paired phone connects while a unit is written: what would follow (its PIN among it) would go over the air
// to the phone. Nothing more is sent, and the unit fails with the reason.
void TestCliProvision::remoteConnectionEndsTheUnit() {
    Bench b;
    sim::AdapterSim &s = b.plug(1, 7);
    // The first setting's reply comes 3 s late (its query's too), inside the real 5000 ms wait: the phone
    // connects while it is awaited, however slow this machine.
    s.setLateMs(3000);
    s.setFault(sim::Fault::Late, "AUTO");
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1"), {"--once", "--wait", "30"}), true);
    QTRY_VERIFY_WITH_TIMEOUT(!Bench::setCommands(s).isEmpty(), 60000);
    s.remoteConnect();
    const Run r = Bench::finish(p);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("Write stopped: a remote device connected; nothing more is sent"),
             r.err.constData());
    QVERIFY2(r.out.contains("failed: a remote device connected"), r.out.constData());
    QCOMPARE(Bench::setCommands(s), QList<QByteArray>{"AUTO=Y"});
    QCOMPARE(s.param("PIN"), QByteArray("1234"));
    const QList<QList<QByteArray>> rows = b.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].value(5), QByteArray("failed: a remote device connected"));
}

// Whether text holds a control character a terminal or a viewer would obey: any C0 control but line feed
// and tab, or DEL.
bool holdsControls(const QByteArray &text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f)
            return true;
    }
    return false;
}

// A phone connects 30 ms after NAME's OK, inside the pause before the PIN, on a station of a batch. No PIN
// character goes over the air, the unit fails with the reason, and the station's "is it gone" probe asks
// nothing until the phone disconnects. What the phone sends goes beside the unit logs, never into the working
// folder; what the adapter and the phone send (escape sequences among it) is shown, never obeyed.
void TestCliProvision::remoteConnectionInThePauseOfAUnit() {
    Bench b;
    sim::AdapterSim &s = b.plug(1, 7);
    s.setParam("NAME", "\x1b[2J\x1b]0;owned\x07");
    s.connectAfterOk("NAME", 30);
    QTemporaryDir workDir;
    QProcess p;
    p.setWorkingDirectory(workDir.path());
    b.start(p, b.args(QStringLiteral("COM1"), {"--wait", "2"}), true);
    QByteArray out;
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("failed: a remote device connected"),
                             60000);
    // The probe asks once a second while it waits for the adapter to go: two rounds of it.
    QTest::qWait(2500);
    const QByteArray air = s.overTheAir();
    QVERIFY2(air.size() <= 1, air.constData());
    for (const char c : QByteArray("4711"))
        QVERIFY2(!air.contains(c), air.constData());
    QCOMPARE(s.param("PIN"), QByteArray("1234"));

    s.remoteLines({"hello \x1b[2J", "\x1b]0;owned\x07"});
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).count("Write Data : ") == 2, 30000);
    QCOMPARE(s.overTheAir(), air); // nothing more was sent to the phone
    const qsizetype heard = s.commands().size();
    s.remoteDisconnect();
    // The probe asks again once the phone is gone; then the adapter leaves, and --wait ends the station.
    QTRY_VERIFY_WITH_TIMEOUT(s.commands().mid(heard).contains("AT"), 30000);
    s.unplug();
    const Run r = Bench::finish(p);
    out += r.out;
    err += r.err;
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(err.contains("Write stopped: a remote device connected; nothing more is sent"), err.constData());
    QCOMPARE(b.rowOf(addressOf(7)).value(5), QByteArray("failed: a remote device connected"));

    QVERIFY2(QDir(workDir.path()).isEmpty(), qPrintable(QDir(workDir.path()).entryList().join(' ')));
    const QDir logs(b.record + QStringLiteral(".logs"));
    const QStringList captures = logs.entryList({QStringLiteral("*.txt")}, QDir::Files);
    QCOMPARE(captures.size(), 1);
    QFile capture(logs.filePath(captures.first()));
    QVERIFY(capture.open(QIODevice::ReadOnly));
    QCOMPARE(capture.readAll(), QByteArray("hello [2J\r\n]0;owned\r\n"));
    QVERIFY2(err.contains("hello \u241b[2J") && err.contains("\u241b]0;owned\u2407"), err.constData());

    const QStringList unitLogs = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(unitLogs.size(), 1);
    QFile unitLog(logs.filePath(unitLogs.first()));
    QVERIFY(unitLog.open(QIODevice::ReadOnly));
    const QByteArray unitText = unitLog.readAll();
    QVERIFY2(unitText.contains("Receive Message \n\u241b[2J\u241b]0;owned\u2407"), unitText.constData());
    for (const QByteArray &text : {out, err, unitText})
        QVERIFY2(!holdsControls(text), text.constData());
}

void TestCliProvision::readBackAsksOnlyWhatWasWritten_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QList<QByteArray>>("written");
    QTest::addColumn<QList<QByteArray>>("after"); // every command after the last setting went out
    const QList<QByteArray> readBack{"AUTO=?", "DISCOVER=?", "NAME=?", "ADDRESS=?", "PIN=?"};
    // A fresh adapter differs from the profile in two switches, the name and the PIN.
    QTest::newRow("fresh unit") << kProfile
                                << QList<QByteArray>{"AUTO=Y", "DISCOVER=N", "NAME=CAB-001", "PIN=4711"}
                                << readBack;
    // The speed goes last; the session opens again at the new one and greets the adapter there.
    QTest::newRow("new speed") << QByteArray(kProfile).replace(R"("baud": 19200)", R"("baud": 38400)")
                               << QList<QByteArray>{"AUTO=Y", "DISCOVER=N", "NAME=CAB-001", "PIN=4711",
                                                    "BAUD=38400"}
                               << QList<QByteArray>{"ECHO=N", "AT"} + readBack + QList<QByteArray>{"BAUD=?"};
}

void TestCliProvision::readBackAsksOnlyWhatWasWritten() {
    QFETCH(QByteArray, profile);
    QFETCH(QList<QByteArray>, written);
    QFETCH(QList<QByteArray>, after);
    Bench b;
    Bench::write(b.profile, profile);
    sim::AdapterSim &s = b.plug(1, 7);
    const Run r = b.run(b.args(QStringLiteral("COM1"), {"--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    QCOMPARE(b.rowOf(addressOf(7)).value(5), QByteArray("ok"));
    QCOMPARE(Bench::setCommands(s), written);
    const QList<QByteArray> commands = s.commands();
    const qsizetype last = commands.lastIndexOf(written.last());
    QCOMPARE(commands.mid(last + 1), after);
}

void TestCliProvision::readBackFailsTheUnit_data() {
    QTest::addColumn<QByteArray>("after");   // the command after which the adapter changes
    QTest::addColumn<QByteArray>("keyword"); // what changes,
    QTest::addColumn<QByteArray>("value");   // and to what
    QTest::addColumn<QByteArray>("result");  // the row's afterwards
    QTest::newRow("a written setting that did not take")
        << QByteArray("NAME=CAB-001") << QByteArray("NAME") << QByteArray("CAB-00X")
        << QByteArray("failed: verification: NAME: the profile says CAB-001, the adapter has CAB-00X");
    // The operator swaps the adapter for one that holds the same settings: only its address tells.
    QTest::newRow("another adapter on the cable for the read back")
        << QByteArray("PIN=4711") << QByteArray("ADDRESS") << addressOf(8)
        << "failed: another adapter answered: " + addressOf(8) + ", not " + addressOf(7);
}

void TestCliProvision::readBackFailsTheUnit() {
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, result);
    Bench b;
    sim::AdapterSim &s = b.plug(1, 7);
    s.changeAfter(after, keyword, value);
    const Run r = b.run(b.args(QStringLiteral("COM1"), {"--once", "--wait", "20"}));
    QCOMPARE(r.exitCode, 1);
    checkOutput(r);
    QVERIFY2(r.out.contains(result), r.out.constData());
    QCOMPARE(b.rowOf(addressOf(7)).value(5), result);
    QCOMPARE(b.rows().size(), 1);
}

namespace {

// The unit logs beside the record, by file name.
QMap<QString, QByteArray> unitLogsOf(const Bench &b) {
    QMap<QString, QByteArray> out;
    const QDir dir(b.record + QStringLiteral(".logs"));
    for (const QString &name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        out[name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
    return out;
}

} // namespace

void TestCliProvision::unitLogs_data() {
    QTest::addColumn<int>("ports");
    QTest::addColumn<bool>("echoes"); // the adapter echoes every command after the first read, the PIN's too
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<bool>("ownerOnly");
    QTest::newRow("a unit") << 1 << false << QStringList{} << false;
    QTest::newRow("an adapter that echoes") << 1 << true << QStringList{} << false;
    QTest::newRow("PINs kept in the record") << 1 << false << QStringList{"--record-pins"} << true;
    QTest::newRow("two ports") << 2 << false << QStringList{} << false;
}

void TestCliProvision::unitLogs() {
    QFETCH(int, ports);
    QFETCH(bool, echoes);
    QFETCH(QStringList, more);
    QFETCH(bool, ownerOnly);
    Bench b;
    const QByteArray pin = "97531";
    Bench::write(b.profile, QByteArray(kProfile).replace("4711", pin));
    for (int port = 1; port <= ports; ++port) {
        sim::AdapterSim &s = b.plug(port, port);
        // Its address was read, and from then on it echoes: the PIN's command and its read back come back
        // as received lines (and the read back, echo and all, is no longer one to trust: the unit fails).
        if (echoes)
            s.changeAfter("FLOW=?", "ECHO", "Y");
    }
    const Run r = b.run(b.args(ports == 1 ? QStringLiteral("COM1") : QStringLiteral("COM1,COM2"),
                               more + QStringList{"--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == (echoes ? 1 : 0), (r.out + r.err.right(2000)).constData());
    checkOutput(r, {pin});
    const QByteArray result = echoes ? "failed: " : "ok";
    const QMap<QString, QByteArray> logs = unitLogsOf(b);
    QCOMPARE(logs.size(), ports);
    for (int port = 1; port <= ports; ++port) {
        const QList<QByteArray> row = b.rowOf(addressOf(port));
        QVERIFY2(row.value(5).startsWith(result), row.value(5).constData());
        // Named by the unit's address and the time; its colons would not do on Windows.
        const QRegularExpression named(QString::fromLatin1(addressOf(port)).replace(QLatin1Char(':'), '-') +
                                       QStringLiteral("-\\d{8}-\\d{6}\\.log"));
        const auto it = std::find_if(logs.keyValueBegin(), logs.keyValueEnd(),
                                     [&](const auto &entry) { return named.match(entry.first).hasMatch(); });
        QVERIFY2(it != logs.keyValueEnd(), qPrintable(logs.keys().join(' ')));
        const QByteArray log = it->second;
        // From the handshake, before the address was known, to the unit's result.
        for (const QByteArray &line :
             {QByteArray("Send Command : ECHO=N"), QByteArray("Send Command : ADDRESS=?"),
              "Send Command : NAME=" + row.value(3), QByteArray("Send Command : PIN="),
              "Unit: " + addressOf(port) + ' ' + row.value(3) + ' ' + result})
            QVERIFY2(log.contains(line), (line + " is not in:\n" + log).constData());
        QVERIFY2(!log.contains(pin), log.constData());
        if (echoes) {
            QVERIFY2(log.contains("Receive Message NAME=CAB-001"), log.constData());
            QVERIFY2(log.contains("Receive Message ****"), log.constData());
        }
        // Nothing of the other port's unit.
        for (int other = 1; other <= ports; ++other) {
            if (other != port)
                QVERIFY(!log.contains(addressOf(other)));
        }
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        const QString path = b.record + QStringLiteral(".logs/") + it->first;
        if (ownerOnly) {
            QCOMPARE(QFile::permissions(b.record) & others, QFileDevice::Permissions());
            QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
            QCOMPARE(QFile::permissions(b.record + QStringLiteral(".logs")) &
                         (others | QFileDevice::ExeGroup | QFileDevice::ExeOther),
                     QFileDevice::Permissions());
        }
    }
}

// A unit log that can't be made (a file stands where its folder would be) leaves the units as they go, and is
// said once.
void TestCliProvision::unitLogThatCantBeWritten() {
    Bench b;
    Bench::write(b.record + QStringLiteral(".logs"), "not a folder\n");
    b.plug(1, 1);
    QProcess p;
    b.start(p, b.args(QStringLiteral("COM1"), {"--wait", "60"}));
    QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(1)).value(5), QByteArray("ok"), 30000);
    QByteArray err;
    b.takeOffAndPlug(p, 2, &err);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Run r = Bench::finish(p);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(b.rowOf(addressOf(2)).value(5), QByteArray("ok"));
    err += r.err;
    QCOMPARE(err.count("The unit logs are not kept: cannot make the folder"), 1);
}

const QString kSocket = QStringLiteral("pci-0000:00:14.0-usb-0:2.4:1.0-port0");

// A station named by its socket provisions through whatever port is in it: the cable comes out, and back in
// under another number (another pseudo-terminal), and the same station takes the next unit on it.
void TestCliProvision::socketStationFollowsItsCable() {
    Bench b;
    const QString station = QStringLiteral("socket:") + kSocket;
    const QString firstPort = b.adapter(1, 1).devicePath();
    const QString secondPort = b.adapter(2, 2).devicePath();
    QVERIFY(firstPort != secondPort);
    b.intoSocket(kSocket, 1);
    QProcess p;
    b.start(p, b.args(station, {"--wait", "60"}));
    QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(1)).value(5), QByteArray("ok"), 30000);
    QCOMPARE(b.rowOf(addressOf(1)).value(1), firstPort.toUtf8());

    b.intoSocket(kSocket, std::nullopt);
    b.at(1).hangUp();
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("No port is in socket"), 30000);
    b.intoSocket(kSocket, 2);
    QTRY_COMPARE_WITH_TIMEOUT(b.rowOf(addressOf(2)).value(5), QByteArray("ok"), 30000);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Run r = Bench::finish(p);
    err += r.err;
    QVERIFY2(r.exitCode == 0, err.right(2000).constData());
    // The record names the port each unit went through; what is said names the station.
    QCOMPARE(b.rowOf(addressOf(2)).value(1), secondPort.toUtf8());
    QCOMPARE(b.rowOf(addressOf(2)).value(3), QByteArray("CAB-002"));
    QCOMPARE(b.rows().size(), 2);
    QVERIFY2(r.out.contains(station.toUtf8() + ": " + addressOf(2) + " CAB-002 ok"), r.out.constData());
    QVERIFY2(err.contains("] " + secondPort.toUtf8() + " is in socket " + kSocket.toUtf8() + '\n'),
             err.constData());
    QCOMPARE(err.count("No port is in socket"), 1);
    for (const QByteArray &line : err.split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith(station.toUtf8() + ": ") ||
                     line.startsWith("quillor-cli: "),
                 line.constData());
}

void TestCliProvision::emptySocket_data() {
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("--once: the station fails")
        << true << 1 << "socket:" + kSocket.toUtf8() + ": failed: no port in socket " + kSocket.toUtf8();
    QTest::newRow("batch: it waits, and says so once")
        << false << 0 << "] No port is in socket " + kSocket.toUtf8() + '\n';
}

// No cable in the socket is no usage error (one may be plugged in later), and the other stations go on.
void TestCliProvision::emptySocket() {
    QFETCH(bool, once);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    Bench b;
    b.plug(1, 1);
    // Beside a port station under --once (without it, that one would wait for its adapter to go).
    const Run r = b.run(b.args((once ? QStringLiteral("COM1,socket:") : QStringLiteral("socket:")) + kSocket,
                               once ? QStringList{"--once", "--wait", "2"} : QStringList{"--wait", "2"}));
    QVERIFY2(r.exitCode == exitCode, r.err.right(2000).constData());
    QVERIFY2((r.out + r.err).contains(says), (r.out + r.err).constData());
    QCOMPARE(r.err.count("No port is in socket"), 1);
    QVERIFY(!r.err.contains("could not be opened"));
    QCOMPARE(b.rowOf(addressOf(1)).value(5), once ? QByteArray("ok") : QByteArray());
    QCOMPARE(b.rows().size(), once ? 1 : 0);
}

// Each device with its socket, as --ports takes it: quoted where a shell would take the name apart.
void TestCliProvision::portsShowsTheSockets() {
    Bench b;
    const QString port = b.adapter(1, 1).devicePath();
    const QString other = b.adapter(2, 2).devicePath();
    b.intoSocket(kSocket, 1);
    b.intoSocket(QStringLiteral("USB(2)#USB(4)"), 2);
    const Run r = b.run({QStringLiteral("ports"), QStringLiteral("--port-map"), b.mapDir.path()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("  " + port.toUtf8() +
                            "\n    socket USB 2.4: --ports socket:" + kSocket.toUtf8() + "\n"),
             r.out.constData());
    QVERIFY2(r.out.contains("  " + other.toUtf8() +
                            "\n    socket USB(2)#USB(4): --ports \"socket:USB(2)#USB(4)\"\n"),
             r.out.constData());
}

// A socket that the system gives two ports alike names neither: ports says so instead of offering it, and
// a station by that socket is refused in words before anything is sent. (Here two by-path links that name one
// socket, one with the USB revision, lead to two cables; on Windows the ports of a multi-port box that carry
// no index of their own.)
void TestCliProvision::socketOfSeveralPortsIsRefused() {
    Bench b;
    const QString first = b.adapter(1, 1).devicePath();
    const QString second = b.adapter(2, 2).devicePath();
    b.intoSocket(kSocket, 1);
    b.intoSocket(QString(kSocket).replace(QStringLiteral("-usb-"), QStringLiteral("-usbv2-")), 2);
    const Run ports = b.run({QStringLiteral("ports"), QStringLiteral("--port-map"), b.mapDir.path()});
    QCOMPARE(ports.exitCode, 0);
    QVERIFY2(ports.out.contains("  " + first.toUtf8() + "\n    socket USB 2.4: shared with " +
                                second.toUtf8() + ", which the system tells apart by no socket of their own"),
             ports.out.constData());
    QVERIFY2(!ports.out.contains("--ports socket:"), ports.out.constData());

    const Run r = b.run(b.args(QStringLiteral("socket:") + kSocket, {"--once", "--wait", "5"}));
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(
        r.err.contains("--ports socket:" + kSocket.toUtf8() + ": socket " + kSocket.toUtf8() + " holds ") &&
            r.err.contains(first.toUtf8()) && r.err.contains(second.toUtf8()) &&
            r.err.contains("name their stations by port"),
        r.err.constData());
    QVERIFY(b.at(1).commands().isEmpty());
    QVERIFY(b.at(2).commands().isEmpty());
    QVERIFY(!QFileInfo::exists(b.record));

    // The socket comes to hold both while a station by it waits: it takes neither, and says why once.
    const QString revision = QString(kSocket).replace(QStringLiteral("-usb-"), QStringLiteral("-usbv2-"));
    b.intoSocket(kSocket, std::nullopt);
    b.intoSocket(revision, std::nullopt);
    QProcess p;
    b.start(p, b.args(QStringLiteral("socket:") + kSocket, {"--wait", "60"}));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("No port is in socket"), 30000);
    b.intoSocket(kSocket, 1);
    b.intoSocket(revision, 2);
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError())
                                 .contains("No port is taken: socket " + kSocket.toUtf8() + " holds "),
                             30000);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Run waited = Bench::finish(p);
    err += waited.err;
    QCOMPARE(err.count("No port is taken: "), 1);
    QVERIFY(b.at(1).commands().isEmpty());
    QVERIFY(b.at(2).commands().isEmpty());
}

// COM numbers past the window's list of 22 (Windows numbers a busy line's cables COM30 and up): provision,
// read and map take them, through the port map as any other.
void TestCliProvision::comNumbersPastTheWindowsList() {
    Bench b;
    b.plug(31, 1);
    const Run r = b.run(b.args(QStringLiteral("com31"), {"--once", "--wait", "30"}));
    QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
    QCOMPARE(b.rowOf(addressOf(1)).value(1), QByteArray("COM31"));
    QCOMPARE(b.rowOf(addressOf(1)).value(5), QByteArray("ok"));
    const Run read = b.run(
        {QStringLiteral("read"), QStringLiteral("COM31"), QStringLiteral("--port-map"), b.mapDir.path()});
    QVERIFY2(read.exitCode == 0, read.err.right(2000).constData());
    QVERIFY2(read.out.contains("CAB-001"), read.out.constData());
    const Run map = b.run({QStringLiteral("map"), QStringLiteral("COM256"), b.at(31).devicePath(),
                           QStringLiteral("--port-map"), b.mapDir.path()});
    QVERIFY2(map.exitCode == 0, map.err.constData());
    QCOMPARE(QFileInfo(b.mapDir.filePath(QStringLiteral("COM256"))).symLinkTarget(), b.at(31).devicePath());
    const Run past = b.run({QStringLiteral("map"), QStringLiteral("COM257"), b.at(31).devicePath(),
                            QStringLiteral("--port-map"), b.mapDir.path()});
    QCOMPARE(past.exitCode, 2);
    QVERIFY2(past.err.contains("COMn must be COM1 to COM256, not \"COM257\""), past.err.constData());
}

// A label per unit that ends ok or verified, read back and compared with the unit's row; one that can't be
// written leaves the unit ok, and says so. The tool runs with no display.
void TestCliProvision::labelsForUnits_data() {
    QTest::addColumn<bool>("recorded"); // the unit is in the record already: verified
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<bool>("blocked"); // a folder stands where the label's PDF goes
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says");
    QTest::addColumn<QByteArray>("labelPin"); // the PIN on the label, if any

    QTest::newRow("fresh unit") << false << QStringList{} << false << 0 << QByteArray("CAB-001 ok")
                                << QByteArray();
    QTest::newRow("fresh unit, PIN on the label, 100x50")
        << false << QStringList{"--label-pin", "--record-pins", "--label-size", "100x50"} << false << 0
        << QByteArray("CAB-001 ok") << QByteArray("4711");
    QTest::newRow("verified unit") << true << QStringList{} << false << 0 << QByteArray("CAB-007, verified")
                                   << QByteArray();
    QTest::newRow("label can't be written")
        << false << QStringList{} << true << 1
        << QByteArray("; its label could not be written: cannot write ") << QByteArray();
}

void TestCliProvision::labelsForUnits() {
    QFETCH(bool, recorded);
    QFETCH(QStringList, more);
    QFETCH(bool, blocked);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    QFETCH(QByteArray, labelPin);
    Bench b;
    sim::AdapterSim &s = b.plug(1, 7);
    if (recorded) {
        b.write(b.record, kPinFileHeader + "\n2026-12-16T14:41:36+01:00,COM9," + addressOf(7) +
                              ",CAB-007,,ok,12.5,0b7e7b15a768,\n");
        for (const auto &[k, v] : {std::pair{"NAME", "CAB-007"},
                                   {"AUTO", "Y"},
                                   {"DETECT", "N"},
                                   {"DIP", "Y"},
                                   {"RECONNECT", "Y"},
                                   {"DISCOVER", "N"},
                                   {"PIN", "4711"},
                                   {"ROLE", "S"},
                                   {"BAUD", "19200"},
                                   {"PARITY", "N"},
                                   {"STOP", "1"},
                                   {"FLOW", "N"}})
            s.setParam(k, v);
    }
    const QString labels = b.dir.filePath(QStringLiteral("labels/new"));
    const QString base = QDir(labels).filePath(
        (recorded ? QStringLiteral("CAB-007") : QStringLiteral("CAB-001")) + QStringLiteral("-001A7DDA7107"));
    if (blocked)
        QVERIFY(QDir().mkpath(base + QStringLiteral(".pdf")));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display, and no login session either (its runtime folder, which Qt Gui asks for).
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(QLatin1String(display));
    env.insert(QStringLiteral("QUILLOR_CLI_TEST_TIMINGS"), QStringLiteral("fast"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILLOR_CLI),
            b.args(QStringLiteral("COM1"), more + QStringList{"--labels", labels, "--once", "--wait", "20"}));
    const Run r = Bench::finish(p);
    QVERIFY2(r.exitCode == exitCode, r.err.right(2000).constData());
    QVERIFY2(r.out.contains(says), r.out.constData());
    if (labelPin.isEmpty())
        checkOutput(r);
    else
        QVERIFY(!r.out.contains(labelPin) && !r.err.contains(labelPin));
    const QList<QByteArray> row = b.rowOf(addressOf(7));
    QCOMPARE(row.value(5), recorded ? QByteArray("verified") : QByteArray("ok"));

    if (blocked) {
        // The unit stays ok; the log says which label is missing and why, and no other file is left.
        QVERIFY2(r.err.contains("The label could not be written: cannot write " + base.toUtf8() + ".pdf"),
                 r.err.constData());
        QCOMPARE(QDir(labels).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QFileInfo(base).fileName() + QStringLiteral(".pdf")});
        return;
    }
    QVERIFY2(r.err.contains("Label written: " + base.toUtf8() + ".pdf"), r.err.constData());
    QFile zpl(base + QStringLiteral(".zpl"));
    QVERIFY(zpl.open(QIODevice::ReadOnly));
    const QByteArray zplText = zpl.readAll();
    QVERIFY2(zplText.contains("^FDMA,NAME=" + row.value(3) + ";ADDR=" + row.value(2)), zplText.constData());
    QCOMPARE(zplText.contains("4711"), !labelPin.isEmpty());
    QVERIFY2(zplText.contains(labelPin.isEmpty() ? "^PW400\n^LL200" : "^PW799\n^LL400"), zplText.constData());
    // The PDF is read back as a scanner and a person would: only that needs Poppler's and ZBar's tools
    // (scripts/setup installs them).
    if (const QString tool = missingLabelTool(); !tool.isEmpty())
        QSKIP(qPrintable(tool + QStringLiteral(" is not installed: the PDF label can't be read back")));
    QString why;
    const QMap<QString, QString> fields = labelFields(labelQrText(base + QStringLiteral(".pdf"), &why));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QMap<QString, QString> expected{{QStringLiteral("NAME"), QString::fromUtf8(row.value(3))},
                                    {QStringLiteral("ADDR"), QString::fromUtf8(row.value(2))}};
    if (!labelPin.isEmpty()) {
        QCOMPARE(row.value(4), labelPin); // --record-pins: the row holds what the unit got
        expected.insert(QStringLiteral("PIN"), QString::fromLatin1(labelPin));
    }
    QCOMPARE(fields, expected);
    const QString text = labelPdfText(base + QStringLiteral(".pdf"));
    QVERIFY2(text.contains(QString::fromUtf8(row.value(3))), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("4711")), !labelPin.isEmpty());
}

// A line of mixed modules, each unit's found by queries that change nothing: every unit gets its own name in
// its own module's command, at one write per command, and nothing of the RS-232 adapter's protocol goes out.
void TestCliProvision::lineOfMixedModules() {
    Bench b;
    Bench::write(b.profile, R"({"format": "quillor-profile", "version": 1, "name": "x"})");
    const sim::Variant line[] = {sim::Variant::Jdy31, sim::Variant::Hm10, sim::Variant::Hc06Hc05Syntax,
                                 sim::Variant::Hm10Clone};
    for (int port = 1; port <= 4; ++port) {
        sim::AdapterSim &s = b.plug(port, port);
        s.plug(line[port - 1], addressOf(port));
        s.setQuietWindows(150, 30);
    }
    const Run r = b.run(b.args(QStringLiteral("COM1,COM2,COM3,COM4"),
                               {"--module", "auto", "--speed", "9600", "--once", "--wait", "20"}));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QSet<QByteArray> names;
    for (int port = 1; port <= 4; ++port) {
        const sim::AdapterSim &s = b.at(port);
        QVERIFY2(s.param("NAME").startsWith("CAB-"), qPrintable(sim::variantLabel(line[port - 1])));
        names << s.param("NAME");
        QCOMPARE(b.rowOf(addressOf(port)).value(5), QByteArray("ok"));
        // The record says which module each unit was.
        QCOMPARE(b.rowOf(addressOf(port)).value(9), QByteArray(port == 1   ? "jdy31"
                                                               : port == 3 ? "hc06"
                                                                           : "hm10"));
        for (const QByteArray &c : s.commands())
            QVERIFY2(!c.contains("ECHO=N") && !c.contains("=?"), c.constData());
    }
    QCOMPARE(names.size(), 4);
}

QTEST_GUILESS_MAIN(TestCliProvision)
#include "tst_cli_provision.moc"
