// The parts of quillor-cli provision that decide names, PINs and the record, without a port: the name
// pattern, the record's format and its changes under the lock, and where the next PIN comes from.

#include "holdopen.h"
#include "namepattern.h"
#include "owneronly.h"
#include "pgconnection.h"
#include "pinsource.h"
#include "provisionrecord.h"
#include "resultjournal.h"
#include "sharedfolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

namespace {

RecordRow row(const QString &address, const QString &name, const QString &pin = {},
              const QString &result = QStringLiteral("ok")) {
    return {QStringLiteral("2026-12-16T14:41:36+01:00"),
            QStringLiteral("COM3"),
            address,
            name,
            pin,
            result,
            QStringLiteral("12.5"),
            QStringLiteral("0b7e7b15a768"),
            QString(),
            QString(),
            QString()};
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class TestProvision : public QObject {
    Q_OBJECT
private slots:
    void patterns_data();
    void patterns();
    void badPatterns_data();
    void badPatterns();
    void recordRoundTrip();
    void recordSavedByWindowsTools_data();
    void recordSavedByWindowsTools();
    void malformedRecords_data();
    void malformedRecords();
    void journalKeepsTheModule();
    void recordChangesUnderTheLock();
    void recordWithPinsIsOwnerOnly_data();
    void recordWithPinsIsOwnerOnly();
    void recordReplaceWaitsForAProgramHoldingIt();
    void pinFile_data();
    void pinFile();
    void badPinFiles_data();
    void badPinFiles();
    void pinFileChangedDuringTheRun_data();
    void pinFileChangedDuringTheRun();
    void recordedPinOnlyFromItsOwnFile_data();
    void recordedPinOnlyFromItsOwnFile();
    void randomPins();
    void databaseRecordsAreShownWithoutPassword_data();
    void databaseRecordsAreShownWithoutPassword();
};

void TestProvision::patterns_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<qint64>("counter");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("notItsName"); // the same counter, written otherwise
    QTest::newRow("padded") << "CAB-{n:03}" << qint64(7) << "CAB-007"
                            << "CAB-7";
    QTest::newRow("wider than the padding") << "CAB-{n:03}" << qint64(1234) << "CAB-1234"
                                            << "CAB-01234";
    QTest::newRow("unpadded") << "unit {n}" << qint64(42) << "unit 42"
                              << "unit 042";
    QTest::newRow("placeholder first, suffix") << "{n:02}-A" << qint64(3) << "03-A"
                                               << "3-A";
    QTest::newRow("zero") << "X{n:04}" << qint64(0) << "X0000"
                          << "X00000";
    QTest::newRow("sign") << "X{n}" << qint64(5) << "X5"
                          << "X+5";
}

void TestProvision::patterns() {
    QFETCH(QString, pattern);
    QFETCH(qint64, counter);
    QFETCH(QString, name);
    QFETCH(QString, notItsName);
    QString why;
    const std::optional<NamePattern> p = NamePattern::parse(pattern, &why);
    QVERIFY2(p, qPrintable(why));
    QCOMPARE(p->format(counter), name);
    QCOMPARE(p->counterOf(name), std::optional<qint64>(counter));
    // Names the pattern does not make exactly are no counter of its own.
    QCOMPARE(p->counterOf(name + QLatin1Char('x')), std::nullopt);
    QCOMPARE(p->counterOf(QStringLiteral("other")), std::nullopt);
    QCOMPARE(p->counterOf(notItsName), std::nullopt);
}

void TestProvision::badPatterns_data() {
    QTest::addColumn<QString>("pattern");
    QTest::newRow("no placeholder") << "CAB-001";
    QTest::newRow("two placeholders") << "CAB-{n}-{n}";
    QTest::newRow("unknown placeholder") << "CAB-{x}";
    QTest::newRow("width without a zero") << "CAB-{n:3}";
    QTest::newRow("width zero") << "CAB-{n:00}";
    QTest::newRow("stray brace") << "CAB}-{n}";
    QTest::newRow("not 7-bit ASCII") << "CÄB-{n}";
    QTest::newRow("control character") << "CAB\t{n}";
    QTest::newRow("empty") << "";
}

void TestProvision::badPatterns() {
    QFETCH(QString, pattern);
    QString why;
    QVERIFY(!NamePattern::parse(pattern, &why));
    QVERIFY(!why.isEmpty());
}

void TestProvision::recordRoundTrip() {
    const QList<RecordRow> rows{
        row("00:1A:7D:DA:71:13", "CAB-001", "#1"),
        row("00:1A:7D:DA:71:14", "CAB, \"quoted\"", "12,34",
            "failed: ROLE: the profile says slave, the adapter "
            "has master"),
        row("00:1A:7D:DA:71:15", "CAB-003", {}, "verified"),
    };
    const QByteArray text = ProvisionRecord::serialize(rows);
    QVERIFY(text.startsWith(ProvisionRecord::kHeader.toUtf8() + '\n'));
    const QList<RecordRow> back = ProvisionRecord::parse(text);
    QCOMPARE(back.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(back[i].name, rows[i].name);
        QCOMPARE(back[i].pin, rows[i].pin);
        QCOMPARE(back[i].result, rows[i].result);
    }
    QVERIFY(ProvisionRecord::parse(ProvisionRecord::kHeader.toUtf8() + "\r\n").isEmpty());

    // The PIN file a row's PIN came from, and a record written before that column: read as it was.
    QList<RecordRow> withFile = rows;
    withFile[0].pinFile = QString(64, QLatin1Char('a')) + QStringLiteral(":1/20");
    withFile[0].module = QStringLiteral("hc05");
    const RecordRow first = ProvisionRecord::parse(ProvisionRecord::serialize(withFile)).first();
    QCOMPARE(first.pinFile, withFile[0].pinFile);
    QCOMPARE(first.module, withFile[0].module);
    const QList<RecordRow> older = ProvisionRecord::parse(
        "time,port,address,name,pin,result,seconds,profile\n"
        "2026-12-16T14:41:36+01:00,COM3,00:1A:7D:DA:71:13,CAB-001,#1,ok,12.5,0b7e7b15a768\n");
    QCOMPARE(older.size(), 1);
    QCOMPARE(older.first().pin, QStringLiteral("#1"));
    QCOMPARE(older.first().pinFile, QString());
    QCOMPARE(older.first().module, QString());
}

// A record opened and saved by a spreadsheet or Notepad is read as it was meant; it is written back as every
// record is: no byte order mark, LF line ends.
void TestProvision::recordSavedByWindowsTools_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray h = ProvisionRecord::kHeader.toUtf8();
    const QByteArray withFile = "2026-12-16T14:41:36+01:00,COM3,00:1A:7D:DA:71:13,CAB-001,#1,ok,12.5,"
                                "0b7e7b15a768," +
                                QByteArray(64, 'a') + ":1/3";
    const QByteArray r = withFile + ",rs232";
    QTest::newRow("byte order mark") << "\xEF\xBB\xBF" + h + '\n' + r + '\n';
    QTest::newRow("byte order mark, CRLF") << "\xEF\xBB\xBF" + h + "\r\n" + r + "\r\n";
    QTest::newRow("spaces and tabs at line ends") << h + " \t\r\n" + r + "\t \r\n";
    QTest::newRow("header before module, CRLF")
        << ProvisionRecord::kPinFileHeader.toUtf8() + "\r\n" + withFile + "\r\n";
    QTest::newRow("older header with a byte order mark")
        << "\xEF\xBB\xBF" + ProvisionRecord::kOlderHeader.toUtf8() + "\r\n" +
               withFile.left(withFile.lastIndexOf(',')) + "\r\n";
}

void TestProvision::recordSavedByWindowsTools() {
    QFETCH(QByteArray, text);
    const QList<RecordRow> rows = ProvisionRecord::parse(text);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].time, QStringLiteral("2026-12-16T14:41:36+01:00"));
    QCOMPARE(rows[0].name, QStringLiteral("CAB-001"));
    QCOMPARE(rows[0].pin, QStringLiteral("#1"));
    QCOMPARE(rows[0].pinFile.isEmpty(), text.contains("seconds,profile\r\n"));
    QCOMPARE(rows[0].module, text.contains(",module") ? QStringLiteral("rs232") : QString());
    // A run adds its row; the record is written back plainly.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    writeFile(path, text);
    ProvisionRecord record(path, false);
    record.update([](QList<RecordRow> &all) {
        all << row(QStringLiteral("00:1A:7D:DA:71:14"), QStringLiteral("CAB-002"));
        return true;
    });
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    QVERIFY2(written.startsWith(ProvisionRecord::kHeader.toUtf8() + "\n2026"), written.constData());
    QVERIFY(!written.contains('\r') && !written.contains('\t'));
    QCOMPARE(record.rows().size(), 2);
    QCOMPARE(record.rows()[0].pinFile, rows[0].pinFile);
    QCOMPARE(record.rows()[0].module, rows[0].module);
}

void TestProvision::malformedRecords_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("says");
    const QByteArray h = ProvisionRecord::kHeader.toUtf8() + '\n';
    const QByteArray ok =
        "2026-12-16T14:41:36+01:00,COM3,00:1A:7D:DA:71:13,CAB-001,,ok,12.5,0b7e7b15a768,,\n";
    QTest::newRow("not ours") << QByteArray("name,address\nCAB-001,00:1A:7D:DA:71:13\n") << "first line";
    QTest::newRow("incomplete last line") << h + ok.chopped(1) << "last line";
    QTest::newRow("field missing") << h + "2026-12-16T14:41:36+01:00,COM3,00:1A:7D:DA:71:13,CAB-001,ok,12.5,"
                                          "0b7e7b15a768\n"
                                   << "line 2";
    QTest::newRow("quote not closed") << h + QByteArray(ok).replace("CAB-001", "\"CAB-001") << "line 2";
    QTest::newRow("bad address") << h + QByteArray(ok).replace("00:1A:7D:DA:71:13", "00:1A:7D") << "address";
    QTest::newRow("bad time") << h + QByteArray(ok).replace("2026-12-16T14:41:36+01:00", "yesterday")
                              << "time";
    QTest::newRow("bad result") << h + QByteArray(ok).replace(",ok,", ",done,") << "result";
    QTest::newRow("failed without reason") << h + QByteArray(ok).replace(",ok,", ",failed: ,") << "result";
    QTest::newRow("empty name") << h + QByteArray(ok).replace("CAB-001", "") << "name";
    QTest::newRow("bad seconds") << h + QByteArray(ok).replace("12.5", "-1") << "seconds";
    QTest::newRow("bad profile") << h + QByteArray(ok).replace("0b7e7b15a768", "xyz") << "profile";
    QTest::newRow("bad PIN file") << h + QByteArray(ok).replace("0b7e7b15a768,,", "0b7e7b15a768,abc:1/2,")
                                  << "PIN file";
    QTest::newRow("unknown module") << h + QByteArray(ok).replace(",,\n", ",,rs485\n") << "module";
    QTest::newRow("module in capitals") << h + QByteArray(ok).replace(",,\n", ",,HC05\n") << "module";
    QTest::newRow("address twice") << h + ok + QByteArray(ok).replace("CAB-001", "CAB-002")
                                   << "line 3 repeats";
    QTest::newRow("not UTF-8") << h + QByteArray(ok).replace("CAB", "C\xff\xfe") << "UTF-8";
}

void TestProvision::malformedRecords() {
    QFETCH(QByteArray, text);
    QFETCH(QString, says);
    try {
        ProvisionRecord::parse(text);
        QFAIL("parsed");
    } catch (const RecordError &e) {
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
    }
    // Through the file: the same error, the path named, the file left as it was.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    writeFile(path, text);
    ProvisionRecord record(path, false);
    QVERIFY_THROWS_EXCEPTION(RecordError, record.update([](QList<RecordRow> &) { return true; }));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), text);
}

void TestProvision::recordChangesUnderTheLock() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    // Threads that each add rows through their own record object: none is lost, no name twice.
    constexpr int kThreads = 4;
    constexpr int kRows = 10;
    QList<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads << QThread::create([&path, t] {
            ProvisionRecord record(path, false);
            for (int i = 0; i < kRows; ++i) {
                record.update([t, i](QList<RecordRow> &rows) {
                    rows << row(QStringLiteral("00:00:00:00:%1:%2")
                                    .arg(t, 2, 16, QLatin1Char('0'))
                                    .arg(i, 2, 16, QLatin1Char('0'))
                                    .toUpper(),
                                QStringLiteral("CAB-%1").arg(rows.size() + 1));
                    return true;
                });
            }
        });
        threads.last()->start();
    }
    for (QThread *t : threads) {
        QVERIFY(t->wait(60000));
        delete t;
    }
    const QList<RecordRow> rows = ProvisionRecord(path, false).rows();
    QCOMPARE(rows.size(), kThreads * kRows);
    QSet<QString> names;
    for (const RecordRow &r : rows)
        names.insert(r.name);
    QCOMPARE(names.size(), rows.size());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".lock")));

    // A change that throws leaves the file as it was.
    // Read and let go: on Windows a file held open can't be replaced.
    const auto content = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray text = content();
    ProvisionRecord record(path, false);
    QVERIFY_THROWS_EXCEPTION(RecordError, record.update([](QList<RecordRow> &rows) -> bool {
        rows.clear();
        throw RecordError(QStringLiteral("stop"));
    }));
    QCOMPARE(content(), text);

    // A lock left by a process that is gone is taken over. It names this machine as the system's lock files
    // do (on Windows the computer's name, not its host name).
    QString host;
    {
        QLockFile probe(dir.filePath(QStringLiteral("probe.lock")));
        QVERIFY(probe.lock());
        qint64 pid = 0;
        QString app;
        QVERIFY(probe.getLockInfo(&pid, &host, &app));
    }
    writeFile(path + QStringLiteral(".lock"), "999999\nquillor-cli\n" + host.toUtf8() + "\n");
    record.update([](QList<RecordRow> &rows) {
        rows << row(QStringLiteral("00:00:00:00:FF:FF"), QStringLiteral("CAB-LAST"));
        return true;
    });
    QCOMPARE(record.rows().last().name, QStringLiteral("CAB-LAST"));
}

void TestProvision::recordWithPinsIsOwnerOnly_data() {
    QTest::addColumn<bool>("firstOwnerOnly"); // the first run keeps PINs in clear
    QTest::addColumn<QString>("laterPin");    // what a later run, keeping none, writes
    QTest::newRow("owner-only from the start, a later run keeps none") << true << "#2";
    QTest::newRow("a PIN in clear comes later") << false << "4711";
}

// Who may read the record is judged from what it holds and from its own access (the permission bits on Linux,
// the access list on Windows, where the bits say nothing), never from the run that writes it: a record that
// holds a PIN in clear, or was made owner-only, stays its owner's alone on every rewrite.
void TestProvision::recordWithPinsIsOwnerOnly() {
    QFETCH(bool, firstOwnerOnly);
    QFETCH(QString, laterPin);
    QTemporaryDir dir;
    // A folder that lets everyone at its files (Windows): what the record keeps from others is its own doing.
    shareWithEveryone(dir.path());
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    ProvisionRecord record(path, firstOwnerOnly);
    record.update([&](QList<RecordRow> &rows) {
        rows << row(QStringLiteral("00:1A:7D:DA:71:13"), QStringLiteral("CAB-001"),
                    firstOwnerOnly ? QStringLiteral("1234") : QStringLiteral("#1"));
        return true;
    });
    if (firstOwnerOnly)
        QCOMPARE(othersMayAccess(path), QString());
    else // as the folder (Windows) or the umask (Unix) gives it
        QVERIFY(!othersMayAccess(path).isEmpty());
    ProvisionRecord again(path, false);
    again.update([&](QList<RecordRow> &rows) {
        rows << row(QStringLiteral("00:1A:7D:DA:71:14"), QStringLiteral("CAB-002"), laterPin);
        return true;
    });
    QCOMPARE(othersMayAccess(path), QString());
    again.update([](QList<RecordRow> &) { return true; });
    QCOMPARE(othersMayAccess(path), QString());
    QCOMPARE(again.rows().size(), 2);
}

// A program that holds the record open for a moment (a virus scanner, a spreadsheet) delays its replace on
// Windows; the replace waits, says so, and succeeds once the file is free.
void TestProvision::recordReplaceWaitsForAProgramHoldingIt() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.csv"));
    ProvisionRecord record(path, false);
    record.update([](QList<RecordRow> &rows) {
        rows << row(QStringLiteral("00:1A:7D:DA:71:13"), QStringLiteral("CAB-001"));
        return true;
    });
    std::unique_ptr<FileHold> hold = holdOpen(path);
    if (!hold)
        QSKIP("only Windows keeps a file that another program holds open from being replaced");
    QStringList notices;
    // The other program lets go after a moment, well inside the replace's patience.
    std::thread other([&hold] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        hold->release();
    });
    QString error;
    try {
        record.update(
            [](QList<RecordRow> &rows) {
                rows << row(QStringLiteral("00:1A:7D:DA:71:14"), QStringLiteral("CAB-002"));
                return true;
            },
            [&notices](const QString &text) { notices << text; });
    } catch (const RecordError &e) {
        error = e.message();
    }
    other.join();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices[0].contains(QStringLiteral("in use by another program")), qPrintable(notices[0]));
    QCOMPARE(record.rows().size(), 2);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("record.csv")});
}

void TestProvision::pinFile_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("recordPins");
    QTest::addColumn<QStringList>("rowPins"); // the pin column of the record's rows
    QTest::addColumn<QString>("nextPin");     // empty: none left
    QTest::addColumn<QString>("nextText");
    QTest::addColumn<int>("left"); // PINs left for new units
    QTest::newRow("fresh") << QByteArray("1111\n2222\n") << false << QStringList{} << "1111"
                           << "#1" << 2;
    QTest::newRow("after a reference") << QByteArray("1111\n2222\n") << false << QStringList{"#1"} << "2222"
                                       << "#2" << 1;
    QTest::newRow("after the highest reference")
        << QByteArray("1111\n2222\n3333\n4444\n") << false << QStringList{"#3", "#1", ""} << "4444"
        << "#4" << 1;
    QTest::newRow("after a PIN in clear")
        << QByteArray("1111\n2222\n3333\n") << true << QStringList{"2222"} << "3333"
        << "3333" << 1;
    QTest::newRow("blank lines skipped, CRLF")
        << QByteArray("1111\r\n\r\n2222\r\n") << false << QStringList{"#1"} << "2222"
        << "#3" << 1;
    QTest::newRow("byte order mark, CRLF, spaces and tabs (Notepad)") << QByteArray("\xEF\xBB\xBF"
                                                                                    "1111 \t\r\n\t2222  \r\n")
                                                                      << false << QStringList{} << "1111"
                                                                      << "#1" << 2;
    QTest::newRow("byte order mark, after a PIN in clear") << QByteArray("\xEF\xBB\xBF"
                                                                         "1111\r\n2222\r\n")
                                                           << true << QStringList{"1111"} << "2222"
                                                           << "2222" << 1;
    QTest::newRow("run out") << QByteArray("1111\n2222\n") << false << QStringList{"#2"} << ""
                             << "" << 0;
    QTest::newRow("run out, in clear") << QByteArray("1111\n2222\n") << true << QStringList{"2222"} << ""
                                       << "" << 0;
}

void TestProvision::pinFile() {
    QFETCH(QByteArray, file);
    QFETCH(bool, recordPins);
    QFETCH(QStringList, rowPins);
    QFETCH(QString, nextPin);
    QFETCH(QString, nextText);
    QFETCH(int, left);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pins.txt"));
    writeFile(path, file);
    QString why;
    const std::optional<PinSource> pins = PinSource::fromFile(path, recordPins, &why);
    QVERIFY2(pins, qPrintable(why));
    QList<RecordRow> rows;
    for (const QString &p : rowPins)
        rows << row(QStringLiteral("00:00:00:00:00:%1").arg(rows.size() + 10),
                    QStringLiteral("N%1").arg(rows.size()), p);
    QCOMPARE(pins->left(rows), std::optional<int>(left));
    QVERIFY(!PinSource::fromProfile("1234", false).left(rows));
    const std::optional<PinChoice> next = pins->next(rows);
    if (nextPin.isEmpty()) {
        QVERIFY(!next);
        return;
    }
    QVERIFY(next);
    QCOMPARE(QString::fromLatin1(next->pin), nextPin);
    QCOMPARE(next->recordText, nextText);
    QVERIFY(!next->pin.contains('\r') && !next->pin.contains(' ') && !next->pin.contains('\xEF'));
    // A unit that comes back gets the PIN its row, as the station writes it, stands for.
    RecordRow unit = row(QStringLiteral("00:00:00:00:00:01"), QStringLiteral("X"), next->recordText);
    unit.pinFile = next->fileText;
    const std::optional<PinChoice> again = pins->recorded(unit);
    QVERIFY(again);
    QCOMPARE(again->pin, next->pin);
}

void TestProvision::badPinFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty") << QByteArray() << "no PIN";
    QTest::newRow("blank lines only") << QByteArray("\n \n") << "no PIN";
    QTest::newRow("too long") << QByteArray("1234\n12345678901234567\n") << "line 2";
    QTest::newRow("control character") << QByteArray("12\x01"
                                                     "4\n")
                                       << "line 1";
    QTest::newRow("space inside") << QByteArray("12 34\n") << "line 1";
    QTest::newRow("a PIN twice") << QByteArray("1234\n5678\n\n1234\n") << "lines 1 and 4";
    // The record's pin column says "#2" for line 2 of the file: a PIN "#2" could not be told from it.
    QTest::newRow("a PIN that begins with #") << QByteArray("1234\n#1\n5678\n") << "line 2 begins with \"#\"";
    QTest::newRow("# after a byte order mark")
        << QByteArray("\xEF\xBB\xBF#1\r\n1234\r\n") << "line 1 begins with \"#\"";
    QTest::newRow("UTF-16 (Notepad's Unicode)") << QByteArray("\xFF\xFE"
                                                              "1\0"
                                                              "2\0"
                                                              "3\0"
                                                              "4\0",
                                                              10)
                                                << "UTF-16";
}

void TestProvision::badPinFiles() {
    QFETCH(QByteArray, file);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pins.txt"));
    writeFile(path, file);
    QString why;
    QVERIFY(!PinSource::fromFile(path, false, &why));
    QVERIFY2(why.contains(says), qPrintable(why));
    // The message never holds a PIN.
    QVERIFY(!why.contains(QLatin1String("1234")));
    QVERIFY(!why.contains(QLatin1String("#1")));
    QVERIFY(!PinSource::fromFile(dir.filePath(QStringLiteral("missing.txt")), false, &why));
}

namespace {

QByteArray shaOf(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A row for line n of the PIN file with these bytes, as a station writes it.
RecordRow lineRow(int unit, int n, const QByteArray &file, int lines) {
    RecordRow r = row(QStringLiteral("00:00:00:00:00:%1").arg(unit, 2, 10, QLatin1Char('0')),
                      QStringLiteral("CAB-%1").arg(unit), QStringLiteral("#%1").arg(n));
    r.pinFile = PinFileRef{QString::fromLatin1(shaOf(file)), n, lines}.text();
    return r;
}

const QByteArray kStartPins = "5551\n5552\n5553\n";

} // namespace

// The PIN file is edited while a run goes on (two units have lines 1 and 2 of it): the next unit gets no PIN
// unless that was allowed, and then never one that a row holds.
void TestProvision::pinFileChangedDuringTheRun_data() {
    QTest::addColumn<QByteArray>("edited");
    QTest::addColumn<bool>("changesOk");
    QTest::addColumn<QString>("nextPin"); // empty: none left; "changed": refused
    QTest::addColumn<QString>("nextText");
    QTest::addColumn<int>("left");
    const QByteArray inFront = "9990\n5551\n5552\n5553\n";
    QTest::newRow("a line put in front") << inFront << false << "changed"
                                         << "" << 0;
    // Line 3 is now 5552, which the second unit has: passed over.
    QTest::newRow("a line put in front, allowed") << inFront << true << "5553"
                                                  << "#4" << 1;
    QTest::newRow("an unused line replaced") << QByteArray("5551\n5552\n7773\n") << false << "changed"
                                             << "" << 0;
    QTest::newRow("lines swapped, allowed") << QByteArray("5551\n5553\n5552\n") << true << ""
                                            << "" << 0;
    QTest::newRow("lines taken from the front, allowed") << QByteArray("5553\n") << true << ""
                                                         << "" << 0;
    QTest::newRow("cut short") << QByteArray("5551\n5552\n") << false << "changed"
                               << "" << 0;
    QTest::newRow("PINs added at the end") << QByteArray("5551\n5552\n5553\n5554\n") << false << "5553"
                                           << "#3" << 2;
    QTest::newRow("saved again with CRLF") << QByteArray("5551\r\n5552\r\n5553\r\n") << false << "5553"
                                           << "#3" << 1;
}

void TestProvision::pinFileChangedDuringTheRun() {
    QFETCH(QByteArray, edited);
    QFETCH(bool, changesOk);
    QFETCH(QString, nextPin);
    QFETCH(QString, nextText);
    QFETCH(int, left);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pins.txt"));
    writeFile(path, kStartPins);
    QString why;
    std::optional<PinSource> pins = PinSource::fromFile(path, false, &why);
    QVERIFY2(pins, qPrintable(why));
    pins->setChangesOk(changesOk);
    const QList<RecordRow> rows{lineRow(1, 1, kStartPins, 3), lineRow(2, 2, kStartPins, 3)};
    QCOMPARE(pins->next(rows)->pin, QByteArray("5553"));
    writeFile(path, edited);
    if (nextPin == QLatin1String("changed")) {
        try {
            pins->next(rows);
            QFAIL("a PIN was handed out");
        } catch (const RecordError &e) {
            QVERIFY2(e.message().startsWith(
                         QStringLiteral("the PIN file changed during the run; nothing was sent")),
                     qPrintable(e.message()));
            for (const char *pin : {"5551", "5552", "5553", "7773"})
                QVERIFY2(!e.message().contains(QLatin1String(pin)), qPrintable(e.message()));
        }
        return;
    }
    const std::optional<PinChoice> next = pins->next(rows);
    QCOMPARE(pins->left(rows), std::optional<int>(left));
    if (nextPin.isEmpty()) {
        QVERIFY(!next);
        return;
    }
    QVERIFY(next);
    QCOMPARE(QString::fromLatin1(next->pin), nextPin);
    QCOMPARE(next->recordText, nextText);
    QCOMPARE(next->fileText.left(64), QString::fromLatin1(shaOf(edited)));
}

// A row's "#N" is line N of the file whose SHA-256 the row names, read there or not at all.
void TestProvision::recordedPinOnlyFromItsOwnFile_data() {
    QTest::addColumn<QByteArray>("rowFile"); // the file the row names; empty: the row names none
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("pin"); // empty: not known
    const QByteArray edited = "9990\n5551\n5552\n5553\n";
    QTest::newRow("the file the run started with") << kStartPins << 1 << "5551";
    QTest::newRow("the file as it is now") << edited << 1 << "9990";
    QTest::newRow("another file") << QByteArray("1111\n2222\n") << 1 << "";
    QTest::newRow("no file named (an older record)") << QByteArray() << 1 << "";
    QTest::newRow("a line the file does not have") << kStartPins << 4 << "";
}

void TestProvision::recordedPinOnlyFromItsOwnFile() {
    QFETCH(QByteArray, rowFile);
    QFETCH(int, line);
    QFETCH(QString, pin);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pins.txt"));
    writeFile(path, kStartPins);
    QString why;
    std::optional<PinSource> pins = PinSource::fromFile(path, false, &why);
    QVERIFY2(pins, qPrintable(why));
    writeFile(path, "9990\n5551\n5552\n5553\n");
    RecordRow r = lineRow(1, line, rowFile, 3);
    if (rowFile.isEmpty())
        r.pinFile.clear();
    const std::optional<PinChoice> known = pins->recorded(r);
    QCOMPARE(known ? QString::fromLatin1(known->pin) : QString(), pin);
    if (known)
        QCOMPARE(known->fileText.left(64), QString::fromLatin1(shaOf(rowFile)));
}

void TestProvision::randomPins() {
    const PinSource pins = PinSource::random(6, true);
    // Never a PIN the record holds already.
    QList<RecordRow> all;
    for (int i = 0; i < 100; ++i)
        all << row(QStringLiteral("00:00:00:00:00:%1").arg(i, 2, 16, QLatin1Char('0')).toUpper(),
                   QStringLiteral("N%1").arg(i), QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    const PinSource twoDigits = PinSource::random(2, true);
    QVERIFY(!twoDigits.next(all));
    all.removeAt(42);
    QCOMPARE(twoDigits.next(all)->pin, QByteArray("42"));
    // Each unit's PIN goes to the record, as a station writes it: no later unit gets it again.
    QList<RecordRow> units;
    QSet<QByteArray> seen;
    for (int i = 0; i < 50; ++i) {
        const std::optional<PinChoice> p = pins.next(units);
        QVERIFY(p);
        QCOMPARE(p->pin.size(), 6);
        for (const char c : p->pin)
            QVERIFY(c >= '0' && c <= '9');
        QCOMPARE(p->recordText, QString::fromLatin1(p->pin));
        QVERIFY2(!seen.contains(p->pin), "a PIN the record holds was handed out again");
        seen.insert(p->pin);
        units << row(QStringLiteral("00:00:00:00:01:%1").arg(i, 2, 16, QLatin1Char('0')).toUpper(),
                     QStringLiteral("U%1").arg(i), p->recordText);
    }
    QCOMPARE(seen.size(), 50);
}

QTEST_GUILESS_MAIN(TestProvision)
void TestProvision::databaseRecordsAreShownWithoutPassword_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("shown");
    QTest::newRow("file") << "batch.csv" << false << QString();
    QTest::newRow("file with =") << "./a=b.csv" << false << QString();
    QTest::newRow("windows path") << "C:\\line\\batch=1.csv" << false << QString();
    QTest::newRow("uri") << "postgresql://line:s3cret@db1:5433/quillor?sslmode=verify-full" << true
                         << "postgresql://line@db1:5433/quillor?sslmode=verify-full";
    QTest::newRow("postgres uri") << "postgres://line:s3cret@db1/quillor" << true
                                  << "postgresql://line@db1/quillor";
    QTest::newRow("password parameter") << "postgresql://line@db1/quillor?password=s3cret&connect_timeout=5"
                                        << true << "postgresql://line@db1/quillor?connect_timeout=5";
    QTest::newRow("encoded password")
        << "postgresql://line:s3%40cret@db1/quillor" << true << "postgresql://line@db1/quillor";
    QTest::newRow("two hosts") << "postgresql://line:s3cret@db1:5432,db2:5433/quillor" << true
                               << "postgresql://line@db1:5432,db2:5433/quillor";
    QTest::newRow("keywords") << "host=db1 dbname=quillor user=line password=s3cret" << true
                              << "user=line dbname=quillor host=db1";
    QTest::newRow("quoted password") << "host=db1 password='s3cret with space' dbname=quillor" << true
                                     << "dbname=quillor host=db1";
    QTest::newRow("service") << "service=line1" << true << "service=line1";
    QTest::newRow("unreadable") << "postgresql://line:s3cret@db1/quillor?nosuchoption=1" << true
                                << "(a connection libpq cannot read)";
}

void TestProvision::databaseRecordsAreShownWithoutPassword() {
    QFETCH(QString, record);
    QFETCH(bool, database);
    QFETCH(QString, shown);
    QCOMPARE(isDatabaseRecord(record), database);
    if (!database)
        return;
    QCOMPARE(shownConnection(record), shown);
    QVERIFY(!shownConnection(record).contains(QLatin1String("s3")));
}

// A result waiting in the journal keeps the unit's module; one kept by an earlier version, without it, is
// read with none.
void TestProvision::journalKeepsTheModule() {
    QTemporaryDir dir;
    ResultJournal journal(dir.path(), QStringLiteral("postgresql://line@db1/quillor"));
    UnitEnd end;
    end.address = QStringLiteral("00:1A:7D:DA:71:13");
    end.result = QStringLiteral("ok");
    end.module = QStringLiteral("hc06");
    journal.append({QStringLiteral("new"), end});
    QFile f(journal.path());
    QVERIFY(f.open(QIODevice::Append));
    f.write(R"({"id":"old","claim":"c","address":"00:1A:7D:DA:71:14","time":"","port":"COM3",)"
            R"("station":"","result":"ok","seconds":"1.0","profile":"0b7e7b15a768"})"
            "\n");
    f.close();
    const QList<JournalEntry> entries = journal.entries();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].end.module, QStringLiteral("hc06"));
    QCOMPARE(entries[1].end.module, QString());
    QCOMPARE(entries[1].end.port, QStringLiteral("COM3"));
}

#include "tst_provision.moc"
