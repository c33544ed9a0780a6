// quillor-cli provision and record with a PostgreSQL record, a real server of the test's own, against
// simulated adapters on pseudo-terminals: what the database holds, what went over the wire, what the tool
// says when the database is away or won't do.

#include "pgserver.h"
#include "provisionbench.h"

#include <QDirIterator>
#include <QSet>
#include <QUrl>

#include <csignal>

using namespace provisionbench;

namespace {

// The environment of one PC: its own data folder, where its journal and unit logs go.
struct Pc {
    QTemporaryDir data;
    QMap<QString, QString> env() const { return {{QStringLiteral("XDG_DATA_HOME"), data.path()}}; }
    // Every file this PC wrote, as one text.
    QByteArray files() const {
        QByteArray all;
        QDirIterator it(data.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }
};

QList<QByteArray> lines(const QString &text) {
    QList<QByteArray> out = text.toUtf8().split('\n');
    out.removeAll(QByteArray());
    return out;
}

QStringList seq(std::initializer_list<const char *> items) {
    QStringList out;
    for (const char *i : items)
        out << QString::fromUtf8(i);
    return out;
}

} // namespace

class TestCliProvisionDb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void twoPcsShareADatabase_data();
    void twoPcsShareADatabase();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void limitedUserAfterRecordInit();
    void serverDownDuringAUnit();
    void exportImportRoundTrip();
    void passwordNeverShown();
    void schemaMadeEmptyBeforehand();
    void version1RecordGainsModules();

private:
    // The database's units: one row each, the columns given separated by '|', ordered by name.
    QList<QByteArray> units(const QString &columns) const {
        return lines(server.sql(QStringLiteral("SELECT %1 FROM quillor.units ORDER BY name").arg(columns)));
    }
    PgServer server;
};

void TestCliProvisionDb::initTestCase() {
    QUILLOR_PG_START(server);
}

void TestCliProvisionDb::init() {
    // Each case starts with no record in the database.
    QVERIFY(!server.sql(QStringLiteral("DROP SCHEMA IF EXISTS quillor CASCADE")).isNull());
}

void TestCliProvisionDb::twoPcsShareADatabase_data() {
    QTest::addColumn<bool>("pinFile"); // a PIN file; else random PINs kept in the record
    QTest::newRow("PIN file") << true;
    QTest::newRow("random PINs") << false;
}

void TestCliProvisionDb::twoPcsShareADatabase() {
    QFETCH(bool, pinFile);
    Bench b;
    b.record = server.uri();
    const QList<QByteArray> filePins{"510001", "510002", "510003", "510004", "510005", "510006", "510007"};
    const QString pinsPath = b.dir.filePath(QStringLiteral("pins.txt"));
    Bench::write(pinsPath, filePins.join('\n') + '\n');
    const QStringList pinArgs = pinFile ? QStringList{QStringLiteral("--pins"), pinsPath}
                                        : seq({"--pin-random", "6", "--record-pins"});
    constexpr int kUnits = 6;
    for (int port = 1; port <= kUnits; ++port)
        b.plug(port, port);
    Pc pc[2];
    const QString ports[2] = {QStringLiteral("COM1,COM2,COM3"), QStringLiteral("COM4,COM5,COM6")};
    const auto runBoth = [&] {
        QProcess p[2];
        for (int i = 0; i < 2; ++i)
            b.start(p[i], b.args(ports[i], pinArgs + seq({"--once", "--wait", "20"})), false, pc[i].env());
        for (QProcess &proc : p) {
            const Run r = Bench::finish(proc);
            QVERIFY2(r.exitCode == 0, r.err.right(2000).constData());
            checkOutput(r, filePins);
            QVERIFY2(!r.out.contains(server.password().toUtf8()) &&
                         !r.err.contains(server.password().toUtf8()),
                     r.err.constData());
        }
    };
    runBoth();
    if (QTest::currentTestFailed())
        return;

    const QList<QByteArray> rows = units(QStringLiteral("address, name, pin, pinfile, result, port"));
    QCOMPARE(rows.size(), kUnits);
    QSet<QByteArray> names;
    QSet<QByteArray> pins;
    for (int port = 1; port <= kUnits; ++port) {
        const sim::AdapterSim &s = b.at(port);
        const QByteArray row = lines(server.sql(QStringLiteral("SELECT name, pin, pinfile, result, port FROM "
                                                               "quillor.units WHERE address = '%1'")
                                                    .arg(QString::fromUtf8(addressOf(port)))))
                                   .value(0);
        const QList<QByteArray> f = row.split('|');
        QVERIFY2(f.size() == 5, row.constData());
        QCOMPARE(f[3], QByteArray("ok"));
        QCOMPARE(f[4], "COM" + QByteArray::number(port));
        QCOMPARE(s.param("NAME"), f[0]);
        names.insert(f[0]);
        pins.insert(s.param("PIN"));
        if (pinFile) {
            // Which line of which file, never the PIN itself.
            QVERIFY2(filePins.contains(s.param("PIN")), s.param("PIN").constData());
            QVERIFY2(f[1].startsWith('#') && !filePins.contains(f[1]), row.constData());
            QVERIFY2(!f[2].isEmpty(), row.constData());
        } else {
            QCOMPARE(s.param("PIN").size(), 6);
            QCOMPARE(f[1], s.param("PIN"));
        }
    }
    QCOMPARE(names, (QSet<QByteArray>{"CAB-001", "CAB-002", "CAB-003", "CAB-004", "CAB-005", "CAB-006"}));
    QCOMPARE(pins.size(), kUnits);
    if (pinFile) {
        QCOMPARE(
            server.sql(QStringLiteral("SELECT count(*) FROM quillor.pin_line WHERE address IS NOT NULL")),
            QStringLiteral("6"));
        QVERIFY(!server.sql(QStringLiteral("SELECT * FROM quillor.unit")).contains(QLatin1String("5100")));
    }

    // A second run over the same adapters verifies them and writes nothing.
    for (int port = 1; port <= kUnits; ++port)
        b.at(port).takeCommands();
    runBoth();
    for (int port = 1; port <= kUnits; ++port)
        QCOMPARE(Bench::setCommands(b.at(port)), QList<QByteArray>());
    const QList<QByteArray> after = units(QStringLiteral("address, name, pin, pinfile, result"));
    QCOMPARE(after.size(), kUnits);
    for (const QByteArray &row : after)
        QVERIFY2(row.endsWith("|verified"), row.constData());
}

void TestCliProvisionDb::refusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QString>("uri");       // $PORT: the server's port, $PASSWORD: its password
    QTest::addColumn<QStringList>("setup"); // statements run as the superuser after the schema is made
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("says"); // on stderr
    QTest::newRow("server unreachable")
        << QStringLiteral("postgresql://quillor:$PASSWORD@127.0.0.1:1/quillor") << QStringList{}
        << seq({"--once", "--wait", "2"}) << 1 << seq({"database unreachable", "127.0.0.1"});
    QTest::newRow("wrong password") << QStringLiteral(
                                           "postgresql://quillor:WRONG$PASSWORD@127.0.0.1:$PORT/quillor")
                                    << QStringList{} << seq({"--once", "--wait", "20"}) << 2
                                    << seq({"password", "127.0.0.1"});
    QTest::newRow("other schema version")
        << QStringLiteral("postgresql://quillor:$PASSWORD@127.0.0.1:$PORT/quillor")
        << seq({"UPDATE quillor.schema_version SET version = 99"}) << seq({"--once", "--wait", "20"}) << 2
        << seq({"schema version 99"});
    QTest::newRow("missing database")
        << QStringLiteral("postgresql://quillor:$PASSWORD@127.0.0.1:$PORT/nowhere") << QStringList{}
        << seq({"--once", "--wait", "20"}) << 2 << seq({"nowhere"});
}

void TestCliProvisionDb::refusedBeforeAnythingIsSent() {
    QFETCH(QString, uri);
    QFETCH(QStringList, setup);
    QFETCH(QStringList, more);
    QFETCH(int, exitCode);
    QFETCH(QStringList, says);
    if (!setup.isEmpty()) {
        QCOMPARE(Bench()
                     .run({QStringLiteral("record"), QStringLiteral("init"), QStringLiteral("--record"),
                           server.uri()})
                     .exitCode,
                 0);
        QVERIFY(!server.sql(setup).isNull());
    }
    Bench b;
    b.record = QString(uri)
                   .replace(QLatin1String("$PORT"), QString::number(server.port()))
                   .replace(QLatin1String("$PASSWORD"), server.password());
    b.plug(1, 1);
    Pc pc;
    const Run r = b.run(b.args(QStringLiteral("COM1"), more), pc.env());
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    for (const QString &word : says)
        QVERIFY2(r.err.contains(word.toUtf8()), r.err.constData());
    // What won't mend itself names the record, without its password.
    if (exitCode == 2)
        QVERIFY2(r.err.contains("the record postgresql://quillor@127.0.0.1:"), r.err.constData());
    for (const QByteArray &out : {r.out, r.err, pc.files()})
        QVERIFY2(!out.contains(server.password().toUtf8()), out.constData());
    QCOMPARE(Bench::setCommands(b.at(1)), QList<QByteArray>());
    QCOMPARE(b.at(1).param("NAME"), QByteArray("Quillor-SIM"));
}

void TestCliProvisionDb::limitedUserAfterRecordInit() {
    // A user who may connect to the database but not make the record's schema in it.
    QVERIFY(!server.sql(QStringLiteral("GRANT CONNECT ON DATABASE quillor TO limited")).isNull());
    QString limited = server.limitedUri();
    limited.replace(QLatin1String("/limited_db"), QLatin1String("/quillor"));
    Bench b;
    b.record = limited;
    b.plug(1, 1);
    Pc pc;
    Run r = b.run(b.args(QStringLiteral("COM1"), seq({"--once", "--wait", "20"})), pc.env());
    QVERIFY2(r.exitCode == 2, r.err.constData());
    QVERIFY2(r.err.contains("record init") && r.err.contains("--grant limited"), r.err.constData());
    QCOMPARE(Bench::setCommands(b.at(1)), QList<QByteArray>());
    const QByteArray limitedPassword = QUrl(server.limitedUri()).password().toUtf8();
    QVERIFY(!limitedPassword.isEmpty());
    QVERIFY2(!r.err.contains(limitedPassword) && !r.out.contains(limitedPassword), r.err.constData());

    // Its owner makes it and lets the user in; the user then provisions.
    const Run init = b.run(seq({"record", "init", "--grant", "limited"}) +
                           QStringList{QStringLiteral("--record"), server.uri()});
    QVERIFY2(init.exitCode == 0, init.err.constData());
    QVERIFY2(!init.out.contains(server.password().toUtf8()), init.out.constData());
    r = b.run(b.args(QStringLiteral("COM1"), seq({"--once", "--wait", "20"})), pc.env());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(units(QStringLiteral("address, name, result")), QList<QByteArray>{addressOf(1) + "|CAB-001|ok"});
    QVERIFY(!server.sql(QStringLiteral("REVOKE CONNECT ON DATABASE quillor FROM limited")).isNull());
}

void TestCliProvisionDb::serverDownDuringAUnit() {
    Bench b;
    b.record = server.uri();
    b.plug(1, 1);
    Pc pc;
    QProcess p;
    // Once its writing has begun, the unit is claimed; the real timings leave the time to stop the server
    // before its end.
    b.start(p, b.args(QStringLiteral("COM1,COM2"), seq({"--wait", "600"})), true, pc.env());
    QTRY_VERIFY_WITH_TIMEOUT(!Bench::setCommands(b.at(1)).isEmpty(), 60000);
    QCOMPARE(server.sql(QStringLiteral("SELECT result FROM quillor.units WHERE address = '%1'")
                            .arg(QString::fromUtf8(addressOf(1)))),
             QStringLiteral("failed: interrupted"));
    QString why;
    QVERIFY2(server.stop(true, &why), qPrintable(why));

    // The unit finishes on the adapter; its result waits on this PC.
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("waits on this PC"), 60000);
    QCOMPARE(b.at(1).param("NAME"), QByteArray("CAB-001"));
    // Another adapter meanwhile: nothing is written to it while the server is down.
    b.plug(2, 2);
    QTest::qWait(20000);
    err += p.readAllStandardError();
    // Should this fail, what went to the adapter and what the tool said tell why.
    QVERIFY2(Bench::setCommands(b.at(2)).isEmpty(),
             (b.at(2).commands().join(" | ") + "\n" + err).constData());
    QVERIFY2(server.restart(&why), qPrintable(why));

    // The journal goes to the database, and the second unit is made then.
    const QString both = QStringLiteral("SELECT address, name, result FROM quillor.units ORDER BY name");
    QTRY_COMPARE_WITH_TIMEOUT(lines(server.sql(both)),
                              (QList<QByteArray>{addressOf(1) + "|CAB-001|ok", addressOf(2) + "|CAB-002|ok"}),
                              120000);
    QCOMPARE(b.at(2).param("NAME"), QByteArray("CAB-002"));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Run r = Bench::finish(p);
    err += r.err;
    QVERIFY2(err.contains("database is unreachable"), err.constData());
    QVERIFY2(!err.contains(server.password().toUtf8()), err.constData());
    QCOMPARE(server.sql(QStringLiteral("SELECT count(*) FROM quillor.result")), QStringLiteral("2"));
}

void TestCliProvisionDb::exportImportRoundTrip() {
    // A file run's record.
    Bench file;
    for (int port = 1; port <= 3; ++port)
        file.plug(port, port);
    Run r = file.run(file.args(QStringLiteral("COM1,COM2,COM3"), seq({"--once", "--wait", "20"})));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(file.rows().size(), 3);

    const QStringList db{QStringLiteral("--record"), server.uri()};
    r = file.run(QStringList{QStringLiteral("record"), QStringLiteral("import"), file.record} + db);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.contains("3 of 3 rows imported"), r.out.constData());
    const QString exported = file.dir.filePath(QStringLiteral("exported.csv"));
    r = file.run(seq({"record", "export", "--output"}) + QStringList{exported} + db);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const auto asSet = [](const QByteArray &csv) {
        QList<QByteArray> l = csv.split('\n');
        QSet<QByteArray> rows;
        for (qsizetype i = 1; i < l.size(); ++i) {
            if (!l[i].isEmpty())
                rows.insert(l[i]);
        }
        return std::pair{l.value(0), rows};
    };
    QFile f(exported);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const auto [header, rows] = asSet(f.readAll());
    const auto [fileHeader, fileRows] = asSet(file.recordText());
    QCOMPARE(header, fileHeader);
    QCOMPARE(rows, fileRows);
    // To stdout, the same.
    r = file.run(seq({"record", "export"}) + db);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(asSet(r.out).second, fileRows);

    // Importing again adds nothing.
    r = file.run(QStringList{QStringLiteral("record"), QStringLiteral("import"), file.record} + db);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.contains("0 of 3 rows imported"), r.out.constData());
    QCOMPARE(units(QStringLiteral("address")).size(), 3);

    // The next unit's name goes on after the highest imported one.
    Bench b;
    b.record = server.uri();
    b.plug(1, 9);
    Pc pc;
    r = b.run(b.args(QStringLiteral("COM1"), seq({"--once", "--wait", "20"})), pc.env());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(b.at(1).param("NAME"), QByteArray("CAB-004"));
}

void TestCliProvisionDb::passwordNeverShown() {
    Bench b;
    b.record = server.uri();
    QVERIFY(b.record.contains(server.password()));
    b.plug(1, 1);
    b.plug(2, 2);
    b.at(2).setFault(sim::Fault::Error, "PIN"); // a failed unit says more
    Pc pc;
    const Run r = b.run(b.args(QStringLiteral("COM1,COM2"), seq({"--once", "--wait", "20"})), pc.env());
    QVERIFY2(r.exitCode == 1, r.err.constData());
    const QByteArray password = server.password().toUtf8();
    const QByteArray logs = pc.files();
    QVERIFY2(logs.contains("CAB-001"), "no unit log was written");
    for (const QByteArray &text :
         {r.out, r.err, logs, server.sql(QStringLiteral("SELECT * FROM quillor.unit")).toUtf8(),
          server.sql(QStringLiteral("SELECT * FROM quillor.result")).toUtf8(),
          server.sql(QStringLiteral("SELECT * FROM quillor.station")).toUtf8()})
        QVERIFY2(!text.contains(password), text.constData());
}

void TestCliProvisionDb::schemaMadeEmptyBeforehand() {
    // Its owner made the schema, empty, for the tool to fill: what the server remarks on that is not shown.
    QVERIFY(!server.sql(QStringLiteral("CREATE SCHEMA quillor AUTHORIZATION quillor")).isNull());
    Bench b;
    b.record = server.uri();
    b.plug(1, 1);
    Pc pc;
    const Run r = b.run(b.args(QStringLiteral("COM1"), seq({"--once", "--wait", "20"})), pc.env());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    checkOutput(r);
    QCOMPARE(units(QStringLiteral("address, name, result")), QList<QByteArray>{addressOf(1) + "|CAB-001|ok"});
}

QTEST_GUILESS_MAIN(TestCliProvisionDb)
void TestCliProvisionDb::version1RecordGainsModules() {
    // A record made by an earlier version: its units have no module, and its view shows none.
    QCOMPARE(
        Bench()
            .run({QStringLiteral("record"), QStringLiteral("init"), QStringLiteral("--record"), server.uri()})
            .exitCode,
        0);
    for (const char *statement :
         {"DROP VIEW quillor.units", "ALTER TABLE quillor.unit DROP COLUMN module",
          "CREATE VIEW quillor.units AS SELECT time, port, address, name, pin, result, seconds, profile, "
          "pinfile, station FROM quillor.unit",
          "ALTER VIEW quillor.units OWNER TO quillor", "UPDATE quillor.schema_version SET version = 1",
          "INSERT INTO quillor.unit (address, name, result, seconds, profile, port, time, claim_id) VALUES "
          "('00:1A:7D:DA:71:99', 'OLD-1', 'ok', '1.0', '0b7e7b15a768', 'COM9', "
          "'2026-12-16T14:41:36+01:00', 'old')"})
        QVERIFY(!server.sql(QString::fromUtf8(statement)).isNull());
    Bench b;
    b.record = server.uri();
    b.plug(1, 1);
    const Run r = b.run(b.args(QStringLiteral("COM1"), seq({"--once", "--wait", "20"})));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(server.sql(QStringLiteral("SELECT max(version) FROM quillor.schema_version")),
             QStringLiteral("2"));
    QCOMPARE(units(QStringLiteral("name, result, module")),
             (QList<QByteArray>{"CAB-001|ok|rs232", "OLD-1|ok|"}));
}

#include "tst_cli_provision_db.moc"
