// Remote-data capture: data mode and capture files, run for real against the simulated adapter.

#include "windowfixture.h"

#include <QDir>
#include <QElapsedTimer>

#include <csignal>
#include <sys/resource.h>

namespace {

// Drives a real window over a simulated adapter and compares what reaches the capture file, the
// log and the error boxes. The usual path is that connectRemote opens the port and announces a
// remote device, the window enters data mode, and later lines go to a numbered capture file and to
// the log until a disconnect notice or the closing of the port. Bytes arrive through the event
// loop, so tests wait for a visible result before they compare. Each test builds its own fixture,
// so no window or capture carries over to the next.
const QByteArray kPeer = "00:12:6F:AB:CD:EF";

// The running number makes each line unique, so a lost, doubled or swapped line changes the
// compared content.
QList<QByteArray> numberedLines(int count) {
    QList<QByteArray> lines;
    for (int i = 1; i <= count; ++i)
        lines << QByteArray("data line ") + QByteArray::number(i) + " of the remote side";
    return lines;
}

// Gives the exact bytes a complete capture should have, with CR LF after the last line too.
QByteArray asFile(const QList<QByteArray> &lines) {
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + "\r\n";
    return out;
}

// Opens the port and starts a remote connection; returns once data mode is on.
bool connectRemote(WindowFixture &f) {
    if (!f.open())
        return false;
    f.sim.remoteConnect(kPeer);
    // The wait keeps the event loop running, which the window needs to receive the notice. After
    // five seconds without data mode the result is false, so callers must check it before they
    // send lines.
    return QTest::qWaitFor([&] { return f.window->link().inDataMode(); }, 5000);
}

} // namespace

class TestWindowCapture : public QObject {
    Q_OBJECT
private slots:
    void dataLinesGoToTheFile();
    void numbersFollowTheFilesPresent();
    void notices_data();
    void notices();
    void connectDuringAReplyWait();
    void closingThePortEndsDataMode();
    void captureFolderCannotBeWritten();
    void fileFailsDuringCapture();
    void deviceVanishesDuringCapture();
    void programEndsDuringCapture();
};

void TestWindowCapture::dataLinesGoToTheFile() {
    WindowFixture f;
    QVERIFY(connectRemote(f));
    QVERIFY(!f.child<QPushButton>("btnRead")->isEnabled());
    QVERIFY(!f.child<QPushButton>("btnWrite")->isEnabled());
    // The four lines cover plain text, a blank line, bytes above the kept range and control
    // characters. Dropping 0x80 and 0xFF leaves the blanks on both sides, hence two blanks in
    // "high  bytes"; the tab goes too, hence "taband".
    f.sim.remoteLines({"hello", "", "high \x80\xff bytes", "tab\tand\x01 control"});
    f.sim.remoteDisconnect(kPeer);
    // The disconnect notice is sent after the lines, so once data mode is off the lines before it
    // have been handled and the file can be compared without further waiting.
    QTRY_VERIFY(!f.window->link().inDataMode());

    // Printable characters and CR LF per line: no line feed from the line openings, a blank line stays blank.
    QCOMPARE(WindowFixture::fileContent(f.capturePath(1)),
             QByteArray("hello\r\n\r\nhigh  bytes\r\ntaband control\r\n"));
    const QStringList log = f.logTexts();
    const qsizetype start = log.indexOf(QStringLiteral("Remote connection"));
    // indexOf gives -1 for a missing entry; the check also demands an entry before this one, and
    // it keeps the next index from starting at a wrong place.
    QVERIFY(start > 0);
    QCOMPARE(log[start + 1], QStringLiteral("Open log file : ") + QDir::toNativeSeparators(f.capturePath(1)));
    const QString all = f.window->logText();
    QVERIFY(all.contains(QStringLiteral("Write Data : \nhello")));
    // The log keeps the two high bytes that the file drops, shown as the characters with the same
    // codes.
    QVERIFY(all.contains(QStringLiteral("Write Data : \nhigh ") + QChar(0x80) + QChar(0xFF) +
                         QStringLiteral(" bytes")));
    QCOMPARE(log.last(), QStringLiteral("Disconnect"));
    QVERIFY(!all.contains(QStringLiteral("CONNECT : ")));
    QVERIFY(f.dialogs.errors.isEmpty());
    // The parameter buttons wait for the next successful opening.
    QVERIFY(!f.paramButtonsEnabled());
    // The port is still open after the remote side leaves, so this click closes it and the next
    // open starts afresh.
    f.click("btnPort");
    QVERIFY(f.open());
    QVERIFY(f.paramButtonsEnabled());
}

void TestWindowCapture::numbersFollowTheFilesPresent() {
    WindowFixture f;
    QFile first(f.capturePath(1));
    QVERIFY(first.open(QIODevice::WriteOnly));
    first.write("older capture\r\n");
    // Closing writes the text out before the window looks for a free number. File 1 is then taken,
    // so this capture must go to file 2 and leave the older text alone.
    first.close();
    QVERIFY(connectRemote(f));
    f.sim.remoteLines({"second"});
    f.sim.remoteDisconnect(kPeer);
    QTRY_VERIFY(!f.window->link().inDataMode());
    QCOMPARE(WindowFixture::fileContent(f.capturePath(1)), QByteArray("older capture\r\n"));
    QCOMPARE(WindowFixture::fileContent(f.capturePath(2)), QByteArray("second\r\n"));

    // The next connection takes the next free number.
    f.sim.remoteConnect(kPeer);
    // The port is already open, so connectRemote is not used again; the test waits for data mode
    // itself before it sends a line.
    QTRY_VERIFY(f.window->link().inDataMode());
    f.sim.remoteLines({"third"});
    f.sim.remoteDisconnect(kPeer);
    QTRY_VERIFY(!f.window->link().inDataMode());
    QCOMPARE(WindowFixture::fileContent(f.capturePath(3)), QByteArray("third\r\n"));
}

void TestWindowCapture::notices_data() {
    QTest::addColumn<bool>("inDataMode");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("dataModeAfter");
    QTest::addColumn<bool>("isData");
    // The last two columns choose the outcome to wait for: the line lands in the file, it starts
    // data mode, or it is treated as ordinary reply text.
    QTest::newRow("CONNECT : in data mode is data") << true << QByteArray("CONNECT : 11:22") << true << true;
    QTest::newRow("lower-case notice is ordinary")
        << false << QByteArray("connect : 11:22") << false << false;
    QTest::newRow("notice without blank and colon") << false << QByteArray("CONNECT 11:22") << false << false;
    // "DISCONNECT : " contains "CONNECT : ", and outside data mode the notice is found anywhere in
    // the line, so this line starts a capture as well.
    QTest::newRow("DISCONNECT : starts data mode")
        << false << QByteArray("DISCONNECT : 11:22") << true << false;
    QTest::newRow("notice inside a longer line")
        << false << QByteArray("+CONNECT : 11:22 ok") << true << false;
    // The match depends on case, so this line does not end data mode and is written to the file
    // like other data.
    QTest::newRow("lower-case disconnect is data")
        << true << QByteArray("disconnect : 11:22") << true << true;
}

void TestWindowCapture::notices() {
    QFETCH(bool, inDataMode);
    QFETCH(QByteArray, line);
    QFETCH(bool, dataModeAfter);
    QFETCH(bool, isData);
    WindowFixture f;
    if (inDataMode)
        QVERIFY(connectRemote(f));
    else
        QVERIFY(f.open());
    f.sim.sendRaw(line + "\r\n");
    if (isData) {
        QTRY_COMPARE(WindowFixture::fileContent(f.capturePath(1)), line + "\r\n");
    } else if (dataModeAfter) {
        QTRY_VERIFY(f.window->link().inDataMode());
        // The file exists as soon as data mode starts, before a data line has come.
        QVERIFY(QFile::exists(f.capturePath(1)));
    } else {
        // Waiting for the log entry proves that the line was handled. Without it the final check
        // that data mode is off could pass simply because nothing had arrived yet.
        QTRY_VERIFY(
            f.window->logText().contains(QStringLiteral("Receive Message \n") + QString::fromLatin1(line)));
        QVERIFY(f.window->link().replyText().endsWith(line));
    }
    QCOMPARE(f.window->link().inDataMode(), dataModeAfter);
}

void TestWindowCapture::connectDuringAReplyWait() {
    WindowFixture f;
    QVERIFY(f.open());
    // The adapter is slow to answer: its connect notice comes first, then the reply's lines.
    f.sim.setFault(sim::Fault::Silent, "NAME");
    // SendCommand does not return until its wait is over, so both events are scheduled beforehand:
    // the notice after 50 ms, the reply's lines after 250 ms. Their order decides where the lines
    // go.
    QTimer::singleShot(50, f.window.get(), [&f] { f.sim.remoteConnect(kPeer); });
    QTimer::singleShot(250, f.window.get(), [&f] { f.sim.sendRaw("Quillor-SIM\r\nOK\r\n"); });
    const Reply reply = f.window->SendCommand("NAME=?");
    // The reply's lines came in data mode: they went to the file, never to the reply.
    QVERIFY(f.window->link().inDataMode());
    // Even the OK line must not complete the reply, since data mode took it; the command therefore
    // runs into its timeout with empty text.
    QCOMPARE(reply.end, ReplyEnd::Timeout);
    QVERIFY(reply.text.isEmpty());
    QCOMPARE(WindowFixture::fileContent(f.capturePath(1)), QByteArray("Quillor-SIM\r\nOK\r\n"));
}

void TestWindowCapture::closingThePortEndsDataMode() {
    WindowFixture f;
    QVERIFY(connectRemote(f));
    f.sim.remoteLines({"kept"});
    // The line must be on disk before the port is closed, or the test would depend on which came
    // first.
    QTRY_COMPARE(WindowFixture::fileContent(f.capturePath(1)), QByteArray("kept\r\n"));
    const qsizetype before = f.logSize();
    f.click("btnPort");
    // Reading the log from the remembered size shows just what the click added: one entry, and no
    // "Disconnect", because no notice came from the adapter.
    QCOMPARE(f.logTexts(before), QStringList{QStringLiteral("Close com port")});
    QVERIFY(!f.window->link().inDataMode());
    QVERIFY(!f.window->link().captureFile().isOpen());
    // The adapter's replies are replies again: the handshake succeeds. (The phone went away meanwhile, and
    // the adapter takes commands again; a fresh one on the cable, so that no disconnect notice waits on the
    // line.)
    f.sim.plug(sim::AdapterSim::kFactoryAddress);
    QVERIFY(f.open());
    QVERIFY(f.paramButtonsEnabled());
    QCOMPARE(WindowFixture::fileContent(f.capturePath(1)), QByteArray("kept\r\n"));
}

void TestWindowCapture::captureFolderCannotBeWritten() {
    QTemporaryDir base;
    // The folder is named but not created, so opening a capture file in it fails while data mode
    // must still start.
    const QString missing = base.filePath(QStringLiteral("gone"));
    WindowFixture f(Timings::fast(), missing);
    QVERIFY(connectRemote(f));
    f.sim.remoteLines({"one", "two", "three"});
    // Waiting for the third line gives a repeated error box the chance to appear before the boxes
    // are counted.
    QTRY_VERIFY(f.window->logText().contains(QStringLiteral("Write Data : \nthree")));
    // One error box for the connection, naming the failure; every line still stands in the log.
    QCOMPARE(f.dialogs.errors.size(), 1);
    QVERIFY2(f.dialogs.errors.first().contains(QStringLiteral("I/O error")),
             qPrintable(f.dialogs.errors.first()));
    QVERIFY(f.window->logText().contains(QStringLiteral("Open log file : ")));
    f.sim.remoteDisconnect(kPeer);
    QTRY_VERIFY(!f.window->link().inDataMode());
    QCOMPARE(f.dialogs.errors.size(), 1);
    QCOMPARE(f.logTexts().last(), QStringLiteral("Disconnect"));
}

void TestWindowCapture::fileFailsDuringCapture() {
    // A file size limit makes writes fail part-way, as a full disk would.
    WindowFixture f;
    QVERIFY(connectRemote(f));
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the window can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 100;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const QList<QByteArray> lines = numberedLines(20);
    f.sim.remoteLines(lines);
    // The result is stored rather than checked at once: a failing check returns from the test, and
    // the limit, which holds for the whole process, would stay in force.
    const bool allLogged = QTest::qWaitFor(
        [&] {
            return f.window->logText().contains(QStringLiteral("Write Data : \n") +
                                                QString::fromLatin1(lines.last()));
        },
        5000);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(allLogged);
    QCOMPARE(f.dialogs.errors.size(), 1);
    QVERIFY2(f.dialogs.errors.first().startsWith(QStringLiteral("I/O error")),
             qPrintable(f.dialogs.errors.first()));
    // What fitted is on disk, as whole lines: a reader could not tell a line cut at the limit from a whole
    // one.
    const QByteArray onDisk = WindowFixture::fileContent(f.capturePath(1));
    QVERIFY(!onDisk.isEmpty());
    // The content must be a beginning of the expected bytes. Together with the non-empty check and
    // the CR LF at the end, that allows a shorter capture but no gap, change or half line.
    QVERIFY2(asFile(lines).startsWith(onDisk), onDisk.constData());
    QVERIFY2(onDisk.endsWith("\r\n"),
             qPrintable("ends in a cut line: " + onDisk.mid(onDisk.lastIndexOf('\n') + 1)));
    f.sim.remoteDisconnect(kPeer);
    QTRY_VERIFY(!f.window->link().inDataMode());
}

void TestWindowCapture::deviceVanishesDuringCapture() {
    WindowFixture f;
    QVERIFY(connectRemote(f));
    const QList<QByteArray> lines = numberedLines(500);
    f.sim.remoteLines(lines);
    // The file is complete while the connection is still up, so the lines reach the disk without
    // waiting for a disconnect.
    QTRY_COMPARE(WindowFixture::fileContent(f.capturePath(1)), asFile(lines));
    f.sim.hangUp();
    // Nobody clicks here: the window has to notice the hang-up and close the port by itself, which
    // also ends data mode.
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->portOpen(), 5000);
    QVERIFY(!f.window->link().inDataMode());
    QCOMPARE(WindowFixture::fileContent(f.capturePath(1)), asFile(lines));
}

void TestWindowCapture::programEndsDuringCapture() {
    WindowFixture f;
    QVERIFY(connectRemote(f));
    const QList<QByteArray> lines = numberedLines(300);
    f.sim.remoteLines(lines);
    // The wait looks at the log, not the file, so some lines may still be on their way to disk
    // when the window closes.
    QTRY_VERIFY(
        f.window->logText().contains(QStringLiteral("Write Data : \n") + QString::fromLatin1(lines.last())));
    f.window->close();
    // The window is destroyed before the file is read, so nothing can be written later; the
    // fixture itself stays and still knows the capture path.
    f.window.reset();
    QCOMPARE(WindowFixture::fileContent(f.capturePath(1)), asFile(lines));
}

QTEST_MAIN(TestWindowCapture)
#include "tst_window_capture.moc"
