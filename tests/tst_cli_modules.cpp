// quillor-cli run as a process against the simulator playing each AT module family, linked as COM1 into a
// temporary port map: what read and write print and exit with, what reached the module and how it was framed,
// what detection sends and what it finds.

#include "adaptersim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(sim::Variant)

namespace {

using sim::Variant;

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The settings a module keeps; none of them may change while the tool only reads or detects.
const char *const kKept[] = {"NAME", "PIN", "ROLE", "BAUD", "PARITY", "STOP", "ADDRESS"};

class ModuleFixture {
public:
    explicit ModuleFixture(Variant variant) {
        sim.plug(variant);
        // The modules without line ends, with windows short enough for the tool's fast timings.
        sim.setQuietWindows(150, 30);
        sim.linkAs(mapDir.path(), 1);
    }

    // The tool with the test's short delays, on COM1 of the fixture's port map.
    Run run(const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLOR_CLI_TEST_TIMINGS"), QStringLiteral("fast"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUILLOR_CLI), args + QStringList{QStringLiteral("--port-map"), mapDir.path()});
        if (!p.waitForStarted() || !p.waitForFinished(180000))
            qWarning("quillor-cli did not start or finish");
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

    QString profile(const QByteArray &settings) {
        const QString path = mapDir.filePath(QStringLiteral("profile.json"));
        QFile f(path);
        const QByteArray json = "{\"format\": \"quillor-profile\", \"version\": 1" + settings + "}";
        if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size())
            qFatal("cannot write the profile");
        return path;
    }

    QMap<QByteArray, QByteArray> kept() const {
        QMap<QByteArray, QByteArray> state;
        for (const char *k : kKept)
            state.insert(k, sim.param(k));
        return state;
    }

    QTemporaryDir mapDir;
    sim::AdapterSim sim;
};

QByteArray joined(const QList<QByteArray> &commands) {
    QByteArray all;
    for (const QByteArray &c : commands)
        all += '[' + c.toPercentEncoding(" +=?\"") + ']';
    return all;
}

// The received bytes in bursts: a burst ends where nothing more arrived for a while. The tool waits for each
// reply before its next command, and a module answers only once its line has been quiet, so the commands of
// a module without line ends stand apart. A burst whose bytes did not all arrive within less than the fast
// profile's pacing step (1 ms a character) is marked "(paced)": it came in more than one write.
QList<QByteArray> bursts(const std::vector<sim::RxByte> &bytes) {
    QList<QByteArray> out;
    auto first = bytes.begin();
    for (auto it = bytes.begin(); it != bytes.end(); ++it) {
        if (it == bytes.begin() || it->at - (it - 1)->at > std::chrono::milliseconds(15)) {
            out << QByteArray();
            first = it;
        }
        out.last() += it->byte;
        if (it->at - first->at >= std::chrono::milliseconds(1) && !out.last().startsWith("(paced)"))
            out.last().prepend("(paced)");
    }
    return out;
}

bool quietFramed(Variant v) {
    return v == Variant::Hc06Linvor || v == Variant::Hm10;
}

// The families with their --module word and what read names as their firmware.
void variantTable() {
    QTest::addColumn<Variant>("variant");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("firmware");
    QTest::newRow("hc05 2.0") << Variant::Hc05V2 << "hc05"
                              << "2.0-20100601";
    QTest::newRow("hc05 3.0") << Variant::Hc05V3 << "hc05"
                              << "3.0-20170601";
    QTest::newRow("hc06 linvor") << Variant::Hc06Linvor << "hc06"
                                 << "linvorV1.8";
    QTest::newRow("hc06 with hc05 syntax") << Variant::Hc06Hc05Syntax << "hc06"
                                           << "3.0-20170609";
    QTest::newRow("jdy31") << Variant::Jdy31 << "jdy31"
                           << "JDY-31-V1.2";
    QTest::newRow("hm10 HMSoft") << Variant::Hm10 << "hm10"
                                 << "HMSoft V540";
    QTest::newRow("hm10 clone") << Variant::Hm10Clone << "hm10"
                                << "MLT-BT05-V4.1";
}

QStringList at(const ModuleFixture &f, const QString &module) {
    return {QStringLiteral("--module"), module, QStringLiteral("--speed"), QString::number(f.sim.speed())};
}

} // namespace

class TestCliModules : public QObject {
    Q_OBJECT
private slots:
    void readNamesTheModule_data() { variantTable(); }
    void readNamesTheModule();
    void writeFramesEachCommand_data() { variantTable(); }
    void writeFramesEachCommand();
    void refusedValueSendsNothing_data();
    void refusedValueSendsNothing();
    void detectionOnlyQueries_data();
    void detectionOnlyQueries();
    void speedAutoFindsTheHc05_data();
    void speedAutoFindsTheHc05();
    void detectionNamesAnUnknownAnswer_data();
    void detectionNamesAnUnknownAnswer();
};

void TestCliModules::readNamesTheModule() {
    QFETCH(Variant, variant);
    QFETCH(QString, module);
    QFETCH(QString, firmware);
    ModuleFixture f(variant);
    const Run r = f.run(QStringList{"read", "COM1"} + at(f, module));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QList<QByteArray> lines = r.out.split('\n');
    QVERIFY2(lines.size() > 2, r.out.constData());
    QCOMPARE(lines[0], "MODULE " + module.toLatin1());
    QCOMPARE(lines[1], "FIRMWARE " + firmware.toLatin1());
    if (variant == Variant::Hc06Linvor)
        QVERIFY2(lines.contains("NAME not readable from this module"), r.out.constData());
    else
        QVERIFY2(lines.contains("NAME " + f.sim.param("NAME")), r.out.constData());

    const Run json = f.run(QStringList{"read", "COM1", "--json"} + at(f, module));
    QVERIFY2(json.exitCode == 0, json.err.constData());
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, json.out.constData());
    QCOMPARE(o.value("module").toString(), module);
    QCOMPARE(o.value("firmware").toString(), firmware);
}

void TestCliModules::writeFramesEachCommand() {
    QFETCH(Variant, variant);
    QFETCH(QString, module);
    ModuleFixture f(variant);
    // A PIN each module takes: six digits for the HM-10s, four for the others.
    const QByteArray pin = sim::moduleOf(variant) == sim::Module::Hm10 ? "471100" : "4711";
    const Run r =
        f.run(QStringList{"write", "COM1", f.profile(", \"name\": \"CAB-17\", \"pin\": \"" + pin + "\"")} +
              at(f, module));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(f.sim.param("NAME"), QByteArray("CAB-17"));
    QCOMPARE(f.sim.param("PIN"), pin);
    QVERIFY2(!r.out.contains(pin) && !r.err.contains(pin), r.out + r.err);

    const QList<QByteArray> commands = f.sim.commands();
    QVERIFY(!commands.isEmpty());
    if (quietFramed(variant)) {
        // Each command written at once, with no line end.
        QCOMPARE(joined(bursts(f.sim.receivedBytes())), joined(commands));
        for (const QByteArray &c : commands)
            QVERIFY2(!c.contains('\r') && !c.contains('\n'), joined(commands).constData());
    } else {
        // Each command ended by CR LF, and nothing else on the line.
        QByteArray expected;
        for (const QByteArray &c : commands)
            expected += c + "\r\n";
        QCOMPARE(f.sim.received(), expected);
    }
}

void TestCliModules::refusedValueSendsNothing_data() {
    QTest::addColumn<Variant>("variant");
    QTest::addColumn<QString>("module"); // empty: the profile's own
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("four-digit PIN for an HM-10")
        << Variant::Hm10 << "hm10" << QByteArray(", \"pin\": \"4711\"") << QByteArray("PIN");
    QTest::newRow("the profile's HM-10 with a four-digit PIN")
        << Variant::Hm10 << "" << QByteArray(", \"module\": \"hm10\", \"pin\": \"4711\"")
        << QByteArray("PIN");
    QTest::newRow("21-character name for linvor")
        << Variant::Hc06Linvor << "hc06" << QByteArray(", \"name\": \"ABCDEFGHIJKLMNOPQRSTU\"")
        << QByteArray("NAME");
    QTest::newRow("role for a JDY-31")
        << Variant::Jdy31 << "jdy31" << QByteArray(", \"role\": \"master\"") << QByteArray("ROLE");
    QTest::newRow("1200 bit/s for an HC-05")
        << Variant::Hc05V2 << "hc05" << QByteArray(", \"baud\": 1200") << QByteArray("BAUD");
    QTest::newRow("230400 bit/s for a JDY-31")
        << Variant::Jdy31 << "jdy31" << QByteArray(", \"baud\": 230400") << QByteArray("BAUD");
}

void TestCliModules::refusedValueSendsNothing() {
    QFETCH(Variant, variant);
    QFETCH(QString, module);
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, why);
    ModuleFixture f(variant);
    QStringList args{"write", "COM1",    f.profile(settings),
                     "--yes", "--speed", QString::number(f.sim.speed())};
    if (!module.isEmpty())
        args << "--module" << module;
    const Run r = f.run(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(why) && r.err.contains("nothing was sent"), r.err.constData());
    QVERIFY2(f.sim.receivedBytes().empty(), f.sim.received().toPercentEncoding().constData());
}

void TestCliModules::detectionOnlyQueries_data() {
    variantTable();
    QTest::newRow("rs232 adapter") << Variant::Rs232 << "rs232"
                                   << "";
}

void TestCliModules::detectionOnlyQueries() {
    QFETCH(Variant, variant);
    QFETCH(QString, module);
    ModuleFixture f(variant);
    const QMap<QByteArray, QByteArray> before = f.kept();
    const Run r = f.run(QStringList{"read", "COM1", "--json"} + at(f, "auto"));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QJsonDocument::fromJson(r.out).object().value("module").toString(), module);
    QCOMPARE(f.kept(), before);
    // Queries only: "AT", a bare line end, a keyword's query with or without "?", the rs232 adapter's "K=?"
    // and its ECHO=N, which only quiets its echo.
    static const QRegularExpression query(
        QStringLiteral(R"(^(AT(\+(VERSION|VERR|NAME|PIN|PSWD|PASS|BAUD|UART|ROLE|ADDR|LADDR|PARI|STOP)\??)?)"
                       R"(|[A-Z]+=\?|ECHO=N)?$)"));
    for (const QByteArray &c : f.sim.commands())
        QVERIFY2(query.match(QString::fromLatin1(c)).hasMatch(), joined(f.sim.commands()).constData());
}

void TestCliModules::speedAutoFindsTheHc05_data() {
    QTest::addColumn<bool>("keyHigh");
    QTest::addColumn<QString>("module");
    QTest::newRow("in AT mode") << true << "hc05";
    QTest::newRow("in AT mode, module found") << true << "auto";
    QTest::newRow("KEY low") << false << "hc05";
}

void TestCliModules::speedAutoFindsTheHc05() {
    QFETCH(bool, keyHigh);
    QFETCH(QString, module);
    ModuleFixture f(Variant::Hc05V2);
    f.sim.setKeyPin(keyHigh);
    f.sim.powerCycle();
    const Run r = f.run({"read", "COM1", "--module", module, "--speed", "auto"});
    if (keyHigh) {
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.out.startsWith("MODULE hc05\n"), r.out.constData());
        QCOMPARE(f.kept().value("NAME"), QByteArray("HC-05"));
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("button") && r.err.contains("KEY"), r.err.constData());
    }
}

void TestCliModules::detectionNamesAnUnknownAnswer_data() {
    QTest::addColumn<Variant>("variant");
    QTest::addColumn<QByteArray>("answer"); // as the tool shows it
    QTest::newRow("JDY-31 refusing everything") << Variant::Jdy31 << QByteArray("+ERR\\r\\n");
    QTest::newRow("HC-05 refusing everything") << Variant::Hc05V3 << QByteArray("ERROR:(0)\\r\\n");
}

void TestCliModules::detectionNamesAnUnknownAnswer() {
    QFETCH(Variant, variant);
    QFETCH(QByteArray, answer);
    ModuleFixture f(variant);
    f.sim.setFault(sim::Fault::Error);
    const Run r = f.run(QStringList{"read", "COM1"} + at(f, "auto"));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(answer), r.err.constData());
    // The probes and nothing after them: the unended "AT" taken at the bare line end, then "AT".
    QCOMPARE(joined(f.sim.commands()), joined({"AT", "AT"}));
}

QTEST_GUILESS_MAIN(TestCliModules)
#include "tst_cli_modules.moc"
