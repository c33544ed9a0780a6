// quillor-cli run as a process against the simulated adapter on a pseudo-terminal, linked as COM1 into a
// temporary port map: what it prints, what it exits with, what went over the wire and what is on disk.

#include "adaptersim.h"
#include "capturefile.h"
#include "profilecases.h"
#include "timings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

const QByteArray kPins[] = {"1234", "4711"}; // the simulator's PIN and the one the profiles write

class CliFixture {
public:
    CliFixture() { sim.linkAs(mapDir.path(), 1); }

    // The tool with the test's short delays unless realTimings; the port map is the fixture's.
    void start(QProcess &p, const QStringList &args, bool realTimings = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!realTimings)
            env.insert(QStringLiteral("QUILLOR_CLI_TEST_TIMINGS"), QStringLiteral("fast"));
        p.setProcessEnvironment(env);
        const bool command = !args.isEmpty() && !args.first().startsWith(QLatin1Char('-'));
        p.start(QStringLiteral(QUILLOR_CLI),
                command ? args + QStringList{QStringLiteral("--port-map"), mapDir.path()} : args);
        QVERIFY(p.waitForStarted());
    }

    Run run(const QStringList &args, bool realTimings = false) {
        QProcess p;
        start(p, args, realTimings);
        if (!p.waitForFinished(120000))
            qWarning("quillor-cli did not finish");
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

    QString profile(const QByteArray &json) {
        const QString path = dataDir.filePath(QStringLiteral("profile%1.json").arg(++m_profiles));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size())
            qFatal("cannot write the profile");
        return path;
    }

    QList<QByteArray> setCommands() const {
        QList<QByteArray> out;
        for (const QByteArray &c : sim.commands()) {
            if (!c.endsWith("=?") && c != "ECHO=N" && c != "AT")
                out << c;
        }
        return out;
    }

    QTemporaryDir mapDir;
    QTemporaryDir dataDir;
    sim::AdapterSim sim;

private:
    int m_profiles = 0;
};

QJsonObject simState(const sim::AdapterSim &sim) {
    const auto yes = [&sim](const char *k) { return sim.param(k) == "Y"; };
    const auto text = [&sim](const char *k) { return QString::fromLatin1(sim.param(k)); };
    return QJsonObject{
        {"format", "quillor-profile"},
        {"version", 1},
        {"module", "rs232"},
        {"auto", yes("AUTO")},
        {"detect", yes("DETECT")},
        {"dip", yes("DIP")},
        {"reconnect", yes("RECONNECT")},
        {"discover", yes("DISCOVER")},
        {"name", text("NAME")},
        {"address", text("ADDRESS")},
        {"pin", text("PIN")},
        {"role", sim.param("ROLE") == "M" ? "master" : "slave"},
        {"baud", sim.param("BAUD").toInt()},
        {"parity", sim.param("PARITY") == "N"   ? "none"
                   : sim.param("PARITY") == "O" ? "odd"
                                                : "even"},
        {"stop", sim.param("STOP").toInt()},
        {"flow", yes("FLOW")},
    };
}

void verifyNoPin(const Run &r) {
    for (const QByteArray &pin : kPins) {
        QVERIFY2(!r.out.contains(pin), r.out.constData());
        QVERIFY2(!r.err.contains(pin), r.err.constData());
    }
}

QList<QByteArray> fileLines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    if (!all.endsWith("\r\n"))
        return {"(the file does not end with a complete line)"};
    QList<QByteArray> lines = all.chopped(2).split('\n');
    for (QByteArray &l : lines)
        l = l.endsWith('\r') ? l.chopped(1) : l;
    return lines;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void usage_data();
    void usage();
    void readPrintsTheAdapter_data();
    void readPrintsTheAdapter();
    void readKeyValueLines();
    void failuresAndExitStatus();
    void writeSendsOnlyWhatDiffers();
    void writeRefusesWhatItCantKnowOrWouldBlank_data();
    void writeRefusesWhatItCantKnowOrWouldBlank();
    void namesHoldingOkRoundTrip_data();
    void namesHoldingOkRoundTrip();
    void serialChangeNeedsYes();
    void badProfilesSendNothing_data();
    void badProfilesSendNothing();
    void captureEndsInOrder_data();
    void captureEndsInOrder();
    void captureFileThatFailsEndsTheCapture();
    void findTheSpeed_data();
    void findTheSpeed();
    void sendPrintsReplies();
    void portsListsTheMap();
    void interruptedReadEndsInOrder();
    void pinStaysMaskedWithAnEchoingAdapter();
    void remoteConnectionEndsTheWrite();
    void remoteConnectionBetweenCommands_data();
    void remoteConnectionBetweenCommands();
    void controlBytesAreShownNotObeyed();
    void latePinReplyStaysMasked();
};

void TestCli::usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outHas");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Exit status:";
    QTest::newRow("command help") << QStringList{"write", "--help"} << 0 << "--dry-run";
    QTest::newRow("no command") << QStringList{} << 2 << "";
    QTest::newRow("unknown command") << QStringList{"erase", "COM1"} << 2 << "";
    QTest::newRow("unknown option") << QStringList{"read", "COM1", "--jsno"} << 2 << "";
    QTest::newRow("port out of range") << QStringList{"read", "COM257"} << 2 << "";
    QTest::newRow("speed not a rate") << QStringList{"read", "COM1", "--speed", "14400"} << 2 << "";
    QTest::newRow("parity word") << QStringList{"read", "COM1", "--parity", "mark"} << 2 << "";
    QTest::newRow("missing profile file") << QStringList{"write", "COM1", "/nonexistent/p.json"} << 2 << "";
    QTest::newRow("command with a control character") << QStringList{"send", "COM1", "AT\r"} << 2 << "";
    QTest::newRow("capture folder missing")
        << QStringList{"capture", "COM1", "--dir", "/nonexistent"} << 2 << "";
}

void TestCli::usage() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, outHas);
    CliFixture f;
    const Run r = f.run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.out.contains(outHas.toUtf8()));
    if (exitCode != 0)
        QVERIFY(!r.err.isEmpty());
    QCOMPARE(f.sim.received(), QByteArray());
}

void TestCli::readPrintsTheAdapter_data() {
    QTest::addColumn<bool>("answerAtLf");
    QTest::addColumn<bool>("realTimings");
    QTest::newRow("answers on lines of their own") << false << false;
    QTest::newRow("answers at the echoed LF") << true << false;
    QTest::newRow("real timings") << false << true;
}

void TestCli::readPrintsTheAdapter() {
    QFETCH(bool, answerAtLf);
    QFETCH(bool, realTimings);
    CliFixture f;
    f.sim.setAnswerAt(answerAtLf ? sim::AdapterSim::AnswerAt::Lf : sim::AdapterSim::AnswerAt::Cr);
    f.sim.setParam("AUTO", "Y");
    f.sim.setParam("ROLE", "M");
    f.sim.setParam("PARITY", "E");
    f.sim.setParam("STOP", "2");
    f.sim.setParam("NAME", "CAB OK 17");

    Run r = f.run({"read", "COM1", "--json", "--show-pin"}, realTimings);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out).object(), simState(f.sim));
    // The log on stderr is the window's, the PIN masked.
    QVERIFY(r.err.contains("] Send Command : PIN=?\n"));
    QVERIFY(r.err.contains("] Return String : ****OK\n"));
    QVERIFY(!r.err.contains("1234"));

    r = f.run({"read", "COM1", "--json"}, realTimings);
    QCOMPARE(r.exitCode, 0);
    QJsonObject withoutPin = simState(f.sim);
    withoutPin.remove("pin");
    QCOMPARE(QJsonDocument::fromJson(r.out).object(), withoutPin);
    verifyNoPin(r);
}

void TestCli::readKeyValueLines() {
    CliFixture f;
    const Run r = f.run({"read", "COM1"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("AUTO false\nDETECT false\nDIP true\nRECONNECT true\nDISCOVER true\n"
                               "NAME Quillor-SIM\nADDRESS 00:12:6F:00:AB:01\nROLE slave\nBAUD 19200\n"
                               "PARITY none\nSTOP 1\nFLOW false\n"));
}

void TestCli::failuresAndExitStatus() {
    CliFixture f;
    // A query answered with ERROR is left out and named.
    f.sim.setFault(sim::Fault::Error, "NAME");
    Run r = f.run({"read", "COM1"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.out.contains("NAME"));
    QVERIFY(r.out.contains("ADDRESS 00:12:6F:00:AB:01"));
    QVERIFY(r.err.contains("NAME"));

    // No answer to the handshake.
    f.sim.setFault(sim::Fault::Silent);
    r = f.run({"read", "COM1"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    QVERIFY(r.err.contains("Init device fail"));

    // No device at all.
    r = f.run({"read", f.dataDir.filePath("no-such-device")});
    QCOMPARE(r.exitCode, 3);
    QVERIFY(r.err.contains("no-such-device"));

    // The device vanishes during the read.
    f.sim.clearFaults();
    f.sim.setFault(sim::Fault::HangUp, "ROLE");
    r = f.run({"read", "COM1"});
    QCOMPARE(r.exitCode, 3);
    QVERIFY(r.err.contains("Port lost"));
}

void TestCli::writeSendsOnlyWhatDiffers() {
    CliFixture f;
    const QString profile =
        f.profile(R"({"format": "quillor-profile", "version": 1, "auto": true, "dip": true,
        "name": "CAB-17", "pin": "4711", "role": "master", "parity": "none", "address": "ignored"})");

    // The plan first, with nothing sent.
    Run r = f.run({"write", "COM1", profile, "--dry-run"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("AUTO: false -> true\nNAME: Quillor-SIM -> CAB-17\nPIN: **** -> ****\n"
                               "ROLE: slave -> master\n"));
    QCOMPARE(f.setCommands(), QList<QByteArray>());
    verifyNoPin(r);

    f.sim.clearReceived();
    r = f.run({"write", "COM1", profile});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(f.setCommands(), QList<QByteArray>({"AUTO=Y", "NAME=CAB-17", "PIN=4711", "ROLE=M"}));
    QCOMPARE(f.sim.param("AUTO"), QByteArray("Y"));
    QCOMPARE(f.sim.param("NAME"), QByteArray("CAB-17"));
    QCOMPARE(f.sim.param("PIN"), QByteArray("4711"));
    QCOMPARE(f.sim.param("ROLE"), QByteArray("M"));
    QVERIFY(r.err.contains("Send Command : PIN=****"));
    QVERIFY(r.err.contains("verified"));
    verifyNoPin(r);

    // The adapter holds the profile now: nothing to send. Nor for what a read printed, taken back unchanged.
    f.sim.clearReceived();
    r = f.run({"write", "COM1", profile});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(f.setCommands(), QList<QByteArray>());
    r = f.run({"read", "COM1", "--json", "--show-pin"});
    QCOMPARE(r.exitCode, 0);
    r = f.run({"write", "COM1", f.profile(r.out), "--yes"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(f.setCommands(), QList<QByteArray>());

    // A setting the adapter refuses fails the verification.
    f.sim.setFault(sim::Fault::Error, "DETECT");
    r = f.run({"write", "COM1", f.profile(R"({"format": "quillor-profile", "version": 1, "name": "X",
        "detect": true})")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("DETECT"));
}

void TestCli::writeRefusesWhatItCantKnowOrWouldBlank_data() {
    QTest::addColumn<QByteArray>("values"); // the profile's values
    QTest::addColumn<QByteArray>("faulty"); // the keyword the adapter answers ERROR to (or, ":silent", not)
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("says"); // on stderr
    QTest::addColumn<QList<QByteArray>>("sent");
    const QList<QByteArray> none;
    QTest::newRow("PIN unread") << QByteArray(R"("name": "CAB-17", "pin": "4711")") << QByteArray("PIN")
                                << QStringList{} << 1 << QByteArray("no answer ending in OK to: PIN") << none;
    QTest::newRow("PIN unanswered") << QByteArray(R"("name": "CAB-17", "pin": "4711")")
                                    << QByteArray("PIN:silent") << QStringList{} << 1
                                    << QByteArray("no answer ending in OK to: PIN") << none;
    QTest::newRow("empty NAME") << QByteArray(R"("name": "")") << QByteArray() << QStringList{} << 2
                                << QByteArray("--allow-empty NAME") << none;
    QTest::newRow("empty PIN") << QByteArray(R"("name": "CAB-17", "pin": "")") << QByteArray()
                               << QStringList{} << 2 << QByteArray("--allow-empty PIN") << none;
    QTest::newRow("empty PIN, only NAME allowed")
        << QByteArray(R"("name": "", "pin": "")") << QByteArray() << QStringList{"--allow-empty", "NAME"} << 2
        << QByteArray("--allow-empty PIN") << none;
    QTest::newRow("unknown key allowed empty")
        << QByteArray(R"("name": "")") << QByteArray() << QStringList{"--allow-empty", "NAME,ROLEX"} << 2
        << QByteArray("ROLEX") << none;
    QTest::newRow("empty NAME allowed")
        << QByteArray(R"("name": "")") << QByteArray() << QStringList{"--allow-empty", "name"} << 0
        << QByteArray("verified") << QList<QByteArray>{"NAME="};
    QTest::newRow("both allowed, as a list and repeated")
        << QByteArray(R"("name": "", "pin": "")") << QByteArray()
        << QStringList{"--allow-empty", "Name,pin", "--allow-empty", "NAME"} << 0 << QByteArray("verified")
        << QList<QByteArray>{"NAME=", "PIN="};
}

void TestCli::writeRefusesWhatItCantKnowOrWouldBlank() {
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, faulty);
    QFETCH(QStringList, more);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, says);
    QFETCH(QList<QByteArray>, sent);
    CliFixture f;
    if (!faulty.isEmpty())
        f.sim.setFault(faulty.endsWith(":silent") ? sim::Fault::Silent : sim::Fault::Error,
                       faulty.split(':').first());
    const QString profile = f.profile(R"({"format": "quillor-profile", "version": 1, )" + values + "}");
    const Run r = f.run(QStringList{"write", "COM1", profile} + more);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    QVERIFY2(r.err.contains(says), r.err.constData());
    QCOMPARE(f.setCommands(), sent);
    // A usage error sends nothing at all.
    if (exitCode == 2)
        QCOMPARE(f.sim.received(), QByteArray());
    else if (sent.isEmpty())
        QCOMPARE(f.sim.param("NAME"), QByteArray("Quillor-SIM"));
    verifyNoPin(r);
}

void TestCli::namesHoldingOkRoundTrip_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("inside") << "BOOK-NOKIA";
    QTest::newRow("a word at the end") << "CAB OK";
    QTest::newRow("a word at the start") << "OK CAB";
    QTest::newRow("ERROR inside") << "NO-ERRORS";
}

void TestCli::namesHoldingOkRoundTrip() {
    QFETCH(QString, name);
    CliFixture f;
    QJsonObject profile{{"format", "quillor-profile"}, {"version", 1}, {"name", name}};
    Run r = f.run({"write", "COM1", f.profile(QJsonDocument(profile).toJson())});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(f.sim.param("NAME"), name.toLatin1());
    r = f.run({"read", "COM1", "--json"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out).object().value("name").toString(), name);
}

void TestCli::serialChangeNeedsYes() {
    CliFixture f;
    const QString profile =
        f.profile(R"({"format": "quillor-profile", "version": 1, "name": "CAB-17", "baud": 57600})");
    Run r = f.run({"write", "COM1", profile});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.contains("BAUD"));
    QCOMPARE(f.setCommands(), QList<QByteArray>());
    QCOMPARE(f.sim.speed(), 19200);

    f.sim.clearReceived();
    r = f.run({"write", "COM1", profile, "--yes"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(f.setCommands(), QList<QByteArray>({"NAME=CAB-17", "BAUD=57600"}));
    QCOMPARE(f.sim.speed(), 57600);
    QVERIFY(r.err.contains("verified"));
    // The tool reopened at the new speed, greeted the adapter and read everything back there.
    const QList<QByteArray> commands = f.sim.commands();
    const qsizetype baud = commands.indexOf("BAUD=57600");
    QCOMPARE(commands.mid(baud + 1, 2), QList<QByteArray>({"ECHO=N", "AT"}));
    QCOMPARE(commands.size() - baud - 3, 13);

    r = f.run({"read", "COM1", "--speed", "57600"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("BAUD 57600\n"));

    // Parity and stop bits: the port is reopened with the adapter's new settings, the speed kept.
    f.sim.clearReceived();
    r = f.run({"write", "COM1", "--speed", "57600", "--yes",
               f.profile(R"({"format": "quillor-profile", "version": 1, "parity": "even", "stop": 2})")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(f.setCommands(), QList<QByteArray>({"PARITY=E", "STOP=2"}));
    QCOMPARE(f.sim.param("PARITY"), QByteArray("E"));
    QCOMPARE(f.sim.param("STOP"), QByteArray("2"));
    QVERIFY(r.err.contains("verified"));
}

void TestCli::portsListsTheMap() {
    CliFixture f;
    const Run r = f.run({"ports"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("COM1\t" + f.sim.devicePath().toUtf8()), r.out.constData());
}

void TestCli::badProfilesSendNothing_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("key");
    for (const BadProfile &p : badProfiles())
        QTest::newRow(p.rule) << p.json << p.key;
}

void TestCli::badProfilesSendNothing() {
    QFETCH(QByteArray, json);
    QFETCH(QString, key);
    CliFixture f;
    const Run r = f.run({"write", "COM1", f.profile(json), "--yes"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(key.isEmpty() || r.err.contains('"' + key.toUtf8() + "\": "), r.err.constData());
    QVERIFY(r.out.isEmpty());
    QCOMPARE(f.sim.received(), QByteArray());
}

void TestCli::captureEndsInOrder_data() {
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("SIGTERM in a burst") << false;
    QTest::newRow("device lost in a burst") << true;
}

void TestCli::captureEndsInOrder() {
    QFETCH(bool, hangUp);
    CliFixture f;
    QTemporaryDir captureDir;
    QProcess p;
    f.start(p, {"capture", "COM1", "--dir", captureDir.path()});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("Capturing into") ||
                                 p.state() != QProcess::Running,
                             20000);
    QCOMPARE(p.state(), QProcess::Running);

    QList<QByteArray> burst;
    for (int i = 0; i < 2000; ++i)
        burst << QByteArray("line ") + QByteArray::number(i) + " of the burst";
    f.sim.remoteConnect();
    // The burst's first 100 lines, all of them taken in; then the rest, and the end comes while it flows.
    constexpr int kBefore = 100;
    f.sim.remoteLines(burst.mid(0, kBefore), 400);
    QByteArray out;
    QTRY_COMPARE_WITH_TIMEOUT((out += p.readAllStandardOutput()).count('\n'), kBefore, 20000);
    f.sim.remoteLines(burst.mid(kBefore), 400);
    if (hangUp)
        f.sim.hangUp();
    else
        p.terminate(); // SIGTERM
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), hangUp ? 3 : 0);
    out += p.readAllStandardOutput();

    // Every line the tool took in is in the file, in order from the burst's first line on (the data right
    // behind the connect notice is the remote device's first), and the file ends with a complete line.
    const QList<QByteArray> printed = out.chopped(1).split('\n');
    const QString file = captureDir.filePath(CaptureFile::fileName(QDate::currentDate(), 1));
    const QList<QByteArray> stored = fileLines(file);
    QCOMPARE(stored, printed);
    QCOMPARE(stored.mid(0, kBefore), burst.mid(0, kBefore));
    QCOMPARE(stored, burst.mid(0, stored.size()));
    QVERIFY2(stored.size() < burst.size(), "the capture ended after the burst, not in it");
}

// A capture file that can't be created ends the capture with a status of its own, so that a script or a
// service manager notices; what arrived still went to stdout.
void TestCli::captureFileThatFailsEndsTheCapture() {
    CliFixture f;
    QTemporaryDir parent;
    const QString dir = parent.filePath(QStringLiteral("captures"));
    QVERIFY(QDir().mkpath(dir));
    QProcess p;
    f.start(p, {"capture", "COM1", "--dir", dir});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("Capturing into") ||
                                 p.state() != QProcess::Running,
                             20000);
    QCOMPARE(p.state(), QProcess::Running);
    QVERIFY(QDir(dir).removeRecursively()); // gone, even for root
    f.sim.sendRaw("CONNECT : 00:12:6F:AB:CD:EF\r\nfirst data\r\n");
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 4);
    err += p.readAllStandardError();
    QVERIFY2(err.contains("quillor-cli: capture stopped: "), err.constData());
    QVERIFY(p.readAllStandardOutput().contains("first data"));
    QVERIFY(!QFileInfo::exists(dir));
}

void TestCli::findTheSpeed_data() {
    QTest::addColumn<bool>("answerAtLf");
    QTest::addColumn<bool>("silent");
    QTest::newRow("answers on lines of their own") << false << false;
    QTest::newRow("answers at the echoed LF") << true << false;
    QTest::newRow("no answer anywhere") << false << true;
}

void TestCli::findTheSpeed() {
    QFETCH(bool, answerAtLf);
    QFETCH(bool, silent);
    CliFixture f;
    f.sim.setSpeed(57600);
    f.sim.setAnswerAt(answerAtLf ? sim::AdapterSim::AnswerAt::Lf : sim::AdapterSim::AnswerAt::Cr);
    if (silent)
        f.sim.setFault(sim::Fault::Silent);
    const Run r = f.run({"find", "COM1"});
    QCOMPARE(r.exitCode, silent ? 1 : 0);
    QCOMPARE(r.out, QByteArray(silent ? "" : "57600\n"));
    // One "AT" per rate, and nothing else.
    QCOMPARE(f.sim.commands().count("AT"), 11);
    QCOMPARE(f.sim.commands().size(), 11);
}

void TestCli::sendPrintsReplies() {
    CliFixture f;
    const Run r = f.run({"send", "COM1", "NAME=?", "PIN=?", "BOGUS", "ROLE=?"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("Quillor-SIMOK\n****OK\nERROR\nSlaveOK\n"));
    QVERIFY(r.err.contains("BOGUS"));
    verifyNoPin(r);
}

void TestCli::interruptedReadEndsInOrder() {
    CliFixture f;
    QProcess p;
    f.start(p, {"read", "COM1"}, true);
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("Send Command : DETECT=?"), 20000);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // The queries left send nothing: what remains is the pauses and the close, far less than the read.
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    err += p.readAllStandardError();
    QVERIFY(err.contains("Interrupted"));
    QVERIFY(!f.sim.commands().contains("NAME=?"));
    // The port and its lock were released.
    QCOMPARE(f.run({"read", "COM1"}).exitCode, 0);
}

// An adapter that goes on echoing after "ECHO=N" and answers right after the echoed LF gives "PIN=4711" LF
// "OK" as one received line: that line completes the PIN's reply and is masked all the same.
void TestCli::pinStaysMaskedWithAnEchoingAdapter() {
    CliFixture f;
    f.sim.setEchoStays(true);
    f.sim.setAnswerAt(sim::AdapterSim::AnswerAt::Lf);
    const Run r = f.run({"write", "COM1", f.profile(R"({"format": "quillor-profile", "version": 1,
        "pin": "4711"})")});
    QCOMPARE(f.sim.param("PIN"), QByteArray("4711"));
    QVERIFY2(r.err.contains("] Receive Message ****\nOK\n"), r.err.constData());
    verifyNoPin(r);
}

// A paired phone connects while the write runs: nothing more is sent, the PIN least of all.
void TestCli::remoteConnectionEndsTheWrite() {
    CliFixture f;
    // The first setting's reply comes 3 s late (its query's too), inside the real 5000 ms wait: the phone
    // connects while it is awaited, however slow this machine.
    f.sim.setLateMs(3000);
    f.sim.setFault(sim::Fault::Late, "AUTO");
    QProcess p;
    f.start(p, {"write", "COM1", f.profile(R"({"format": "quillor-profile", "version": 1, "auto": true,
        "pin": "4711"})")},
            true);
    QTRY_VERIFY_WITH_TIMEOUT(!f.setCommands().isEmpty(), 60000);
    f.sim.remoteConnect();
    QVERIFY(p.waitForFinished(60000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains("Write stopped: a remote device connected; nothing more is sent"), err.constData());
    QVERIFY2(err.contains("a remote device connected; nothing more was sent to the adapter"),
             err.constData());
    QCOMPARE(f.setCommands(), QList<QByteArray>{"AUTO=Y"});
    QCOMPARE(f.sim.param("PIN"), QByteArray("1234"));
}

const QByteArray kNameAndPin =
    R"({"format": "quillor-profile", "version": 1, "name": "CAB-17", "pin": "4711"})";

void TestCli::remoteConnectionBetweenCommands_data() {
    QTest::addColumn<int>("afterNameOkMs"); // the phone connects this long after NAME's OK; -1: at a byte
    QTest::addColumn<int>("intoPin");       // or right after this many bytes of "PIN=4711"
    QTest::addColumn<bool>("realTimings");
    // Inside the 100 ms pause after NAME's OK.
    QTest::newRow("in the pause after NAME, real timings") << 30 << 0 << true;
    // The test's short delays: the notice 1 ms behind NAME's OK, inside the 2 ms pause. At 1 ms a character,
    // how many characters go before the notice arrives is the machine's; none of the PIN's does.
    QTest::newRow("1 ms after NAME's OK, short delays") << 1 << 0 << false;
    // While "PIN=..." is paced out, 50 ms a character: the notice comes after its third byte.
    QTest::newRow("while the PIN is paced, real timings") << -1 << 3 << true;
}

// A phone connects between two commands of a write: from its notice on, the adapter sends every byte over the
// air. Quillor watches what arrives during each pause and before each paced character, so at most the
// character already on the wire reaches the phone, and never one of the PIN.
void TestCli::remoteConnectionBetweenCommands() {
    QFETCH(int, afterNameOkMs);
    QFETCH(int, intoPin);
    QFETCH(bool, realTimings);
    CliFixture f;
    const QString profile = f.profile(kNameAndPin);
    if (afterNameOkMs >= 0) {
        f.sim.connectAfterOk("NAME", afterNameOkMs);
    } else {
        // The bytes before the PIN's command are those of the same write on a twin adapter.
        CliFixture twin;
        QCOMPARE(twin.run({"write", "COM1", profile}).exitCode, 0);
        const qsizetype pinAt = twin.sim.received().indexOf("PIN=4711");
        QVERIFY(pinAt > 0);
        f.sim.connectAtByte(pinAt + intoPin);
    }
    const Run r = f.run({"write", "COM1", profile}, realTimings);
    const QByteArray air = f.sim.overTheAir();
    if (realTimings)
        QVERIFY2(air.size() <= 1, air.constData());
    for (const char c : QByteArray("4711"))
        QVERIFY2(!air.contains(c), air.constData());
    QCOMPARE(f.sim.param("PIN"), QByteArray("1234"));
    QCOMPARE(f.sim.param("NAME"), QByteArray("CAB-17"));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("Write stopped: a remote device connected; nothing more is sent"),
             r.err.constData());
    QVERIFY2(!f.setCommands().contains("PIN=4711"), r.err.constData());
}

// Escape and control bytes in a reply reach the terminal visibly, as the window's log draws them, and are
// never obeyed: no ESC, BEL or other C0 control but line feed and tab.
void TestCli::controlBytesAreShownNotObeyed() {
    CliFixture f;
    f.sim.setParam("NAME", "\x1b[2J\x1b]0;owned\x07\x9b"
                           "2JCAB");
    const Run r = f.run({"read", "COM1"});
    QCOMPARE(r.exitCode, 0);
    for (const QByteArray &text : {r.out, r.err}) {
        for (const char c : text)
            QVERIFY2(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t', text.constData());
        QVERIFY2(!text.contains("\xc2\x9b"), text.constData());
    }
    QVERIFY2(r.err.contains("Receive Message \n\u241b[2J\u241b]0;owned\u2407<9B>2JCAB"), r.err.constData());
}

// The PIN's reply comes after its wait, while the tool pauses before the next command: it is masked like a
// reply in time.
void TestCli::latePinReplyStaysMasked() {
    CliFixture f;
    f.sim.setParam("PIN", "4711");
    f.sim.setFault(sim::Fault::Late, "PIN");
    f.sim.setLateMs(Timings::real().replyWaitMs + Timings::real().paramPauseMs / 2);
    const Run r = f.run({"read", "COM1"}, true);
    verifyNoPin(r);
    QVERIFY2(r.err.contains("Receive Message \n****"), r.err.mid(r.err.indexOf("PIN=?")).constData());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
