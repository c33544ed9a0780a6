// The window, the serial port and the command link, run for real against the simulated adapter.

#include "windowfixture.h"

#include "logview.h"
#include <QElapsedTimer>
#include <QGroupBox>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace std::chrono;

namespace {

// Gives the entries in index order, so comparing the result with a list checks their order and
// number as well as their texts.
QStringList items(const QComboBox *box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Positive only if b arrived after a. The cast drops fractions, so a gap of 49.9 ms counts as 49,
// one reason why the lower bounds on wire gaps allow a few milliseconds.
qint64 msBetween(const sim::RxByte &a, const sim::RxByte &b) {
    return duration_cast<milliseconds>(b.at - a.at).count();
}

// How much later than due a pause on the wire may end on a loaded machine (two cores shared with other
// builds, or AddressSanitizer). Upper bounds on the real figures allow this much, so that they catch a pause
// taken twice or a wait that runs on, not a busy machine; lower bounds need none, as no pause ends early. The
// figures themselves are printed by bench/bench_link.
constexpr qint64 kBusyMs = 1000;

// A wait no answered or ended transaction may come near: a test that checks that something ended a wait
// sets this as the reply wait and finds the wait over long before it.
constexpr int kLongWaitMs = 60000;

} // namespace

// Qt Test calls each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name, which then runs once per row. Each test builds its own
// WindowFixture, so settings, faults and log lines don't carry over from one test or row to the
// next. Tests that wait on the window use either the short timings of the fixture, which keep the
// run quick, or the real ones where the figures themselves are checked.
class TestWindowLink : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void controlTextsAndBounds_data();
    void controlTextsAndBounds();
    void openWithHandshakeAnswered_data();
    void openWithHandshakeAnswered();
    void openFailures_data();
    void openFailures();
    void secondClickDuringHandshake();
    void closeLogsOneLine();
    void deviceVanishesWhileOpen();
    void deviceVanishesDuringTransaction();
    void pacingOnTheWire();
    void realWaitAndCloseFigures();
    void replies_data();
    void replies();
    void valueContainingOkDoesNotEndTheWaitEarly();
    void emptyCommand();
    void commandOnClosedPort();
    void unsolicitedLinesAreLoggedAndDiscardedByTheNextTransaction();
};

void TestWindowLink::initialState() {
    WindowFixture f;
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Quillor"));
    QCOMPARE(f.window->size(), QSize(892, 595));
    // The panel names the state, not an action: it says "Close" while no port is open, when the
    // button says "Open Port".
    QCOMPARE(f.portPanel(), QStringLiteral("Close"));
    QVERIFY(!f.child<QPushButton>("btnRead")->isEnabled());
    QVERIFY(!f.child<QPushButton>("btnWrite")->isEnabled());
    QVERIFY(f.child<QPushButton>("btnPort")->isEnabled());
    QCOMPARE(f.child<QPushButton>("btnPort")->property("Tag").toInt(), 0);
    QVERIFY(!f.window->link().inDataMode());
    QVERIFY(!f.window->portOpen());
    QVERIFY(f.window->logText().isEmpty());
    // The time differs at every run, so only the form is checked; the anchors make the pattern
    // cover the whole text.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}$"))
                .match(f.child<QLabel>("clockPanel")->text())
                .hasMatch());
    QCOMPARE(f.child<QLabel>("clockPanel")->width(), 200);

    QCOMPARE(f.child<QComboBox>("cbPort")->currentText(), QStringLiteral("COM1"));
    QCOMPARE(f.child<QComboBox>("cbPort")->count(), 22);
    // The index is one less than the port number, which openFailures relies on when it picks COM5
    // with index 4.
    QCOMPARE(f.child<QComboBox>("cbPort")->itemText(21), QStringLiteral("COM22"));
    QVERIFY(f.child<QComboBox>("cbPort")->isEditable());
    QCOMPARE(f.child<QComboBox>("ComboBox3")->currentText(), QStringLiteral("19200"));
    QCOMPARE(f.child<QComboBox>("ComboBox1")->currentText(), QStringLiteral("NONE"));
    QCOMPARE(f.child<QComboBox>("ComboBox2")->currentText(), QStringLiteral("1"));
    QVERIFY(!f.child<QCheckBox>("CheckBox1")->isChecked());
    // Index -1 means that no entry is selected: the parameter lists start blank, while the
    // connection lists above start with a value.
    for (const char *list : {"cbRole", "cbBaud", "cbParity", "cbStop"})
        QCOMPARE(f.child<QComboBox>(list)->currentIndex(), -1);
    for (const char *box : {"chkAuto", "chkDetect", "chkDIP", "chkDiscover", "chkReconnect", "chkFlow"})
        QVERIFY(!f.child<QCheckBox>(box)->isChecked());
    for (const char *edit : {"edName", "edAddress", "edPIN"})
        QVERIFY(f.child<QLineEdit>(edit)->text().isEmpty());
    QVERIFY(f.child<QLineEdit>("edAddress")->isReadOnly());
    auto *memLog = f.child<LogView>("memLog");
    QCOMPARE(memLog->lineCount(), 0);
    QCOMPARE(memLog->viewport()->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(memLog->viewport()->palette().color(QPalette::Text), QColor(Qt::yellow));

    QCOMPARE(items(f.child<QComboBox>("ComboBox3")),
             QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    // The first eight rates are those of ComboBox3; this list goes on with three faster ones.
    QCOMPARE(items(f.child<QComboBox>("cbBaud")),
             QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400",
                          "460800", "921600"}));
    QCOMPARE(items(f.child<QComboBox>("cbParity")), QStringList({"NONE", "ODD", "EVEN"}));
    QCOMPARE(items(f.child<QComboBox>("ComboBox1")), QStringList({"NONE", "ODD", "EVEN"}));
    QCOMPARE(items(f.child<QComboBox>("cbStop")), QStringList({"1", "2"}));
    QCOMPARE(items(f.child<QComboBox>("cbRole")), QStringList({"MASTER", "SLAVE"}));
    auto *tabs = f.child<QTabWidget>("PageControl1");
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Parameter"));
}

// Bounds are relative to the parent of each control, as QWidget::geometry() reports them, so equal
// coordinates in two rows need not mean the same place in the window.
void TestWindowLink::controlTextsAndBounds_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("bounds");
    QTest::newRow("btnPort") << "btnPort"
                             << "Open Port" << QRect(12, 4, 75, 25);
    QTest::newRow("btnRead") << "btnRead"
                             << "Read Parmeters" << QRect(12, 35, 102, 25);
    QTest::newRow("btnWrite") << "btnWrite"
                              << "Write Parmeters" << QRect(120, 35, 102, 25);
    // Texts are compared exactly, so the trailing blank counts.
    QTest::newRow("GroupBox3") << "GroupBox3"
                               << "COM Port " << QRect(248, 8, 621, 68);
    // An empty text is what the test finds for a control that is not a button, group box or label,
    // because it reads no text from other kinds.
    QTest::newRow("PageControl1") << "PageControl1"
                                  << "" << QRect(12, 82, 857, 461);
    // 571 + 24 = 595 and the width is 892, so the bar fills the bottom edge of the window size
    // checked in initialState. A change of that size needs a change here too.
    QTest::newRow("StatusBar1") << "StatusBar1"
                                << "" << QRect(0, 571, 892, 24);
    QTest::newRow("cbPort") << "cbPort"
                            << "" << QRect(43, 15, 145, 22);
    QTest::newRow("ComboBox3") << "ComboBox3"
                               << "" << QRect(57, 43, 145, 22);
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "" << QRect(294, 15, 145, 22);
    QTest::newRow("ComboBox2") << "ComboBox2"
                               << "" << QRect(294, 43, 57, 22);
    QTest::newRow("CheckBox1") << "CheckBox1"
                               << "Flow Control" << QRect(456, 18, 97, 17);
    QTest::newRow("edName") << "edName"
                            << "" << QRect(61, 8, 162, 22);
    QTest::newRow("edAddress") << "edAddress"
                               << "" << QRect(61, 41, 162, 22);
    QTest::newRow("edPIN") << "edPIN"
                           << "" << QRect(61, 70, 162, 22);
    QTest::newRow("cbRole") << "cbRole"
                            << "" << QRect(64, 98, 145, 22);
    QTest::newRow("chkAuto") << "chkAuto"
                             << "Auto" << QRect(249, 11, 97, 17);
    QTest::newRow("chkDetect")
        << "chkDetect"
        << "Detect the voltage of the power supply and set the alert value of low power"
        << QRect(249, 37, 450, 17);
    QTest::newRow("chkDIP") << "chkDIP"
                            << "DIP" << QRect(249, 64, 97, 17);
    QTest::newRow("chkDiscover") << "chkDiscover"
                                 << "Discover" << QRect(357, 64, 97, 17);
    QTest::newRow("chkReconnect") << "chkReconnect"
                                  << "Reconnect" << QRect(447, 64, 97, 17);
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "Baud" << QRect(16, 132, 431, 131);
    QTest::newRow("cbBaud") << "cbBaud"
                            << "" << QRect(98, 22, 145, 22);
    QTest::newRow("cbParity") << "cbParity"
                              << "" << QRect(98, 50, 145, 22);
    QTest::newRow("cbStop") << "cbStop"
                            << "" << QRect(98, 78, 57, 22);
    QTest::newRow("chkFlow") << "chkFlow"
                             << "Flow Control" << QRect(11, 106, 97, 17);
    QTest::newRow("GroupBox2") << "GroupBox2"
                               << "System Log" << QRect(16, 274, 821, 141);
    // From here on the null QRect() turns the geometry check off: for these labels only the text
    // is fixed.
    QTest::newRow("Label1") << "Label1"
                            << "Port : " << QRect();
    QTest::newRow("Label11") << "Label11"
                             << "Speed :" << QRect();
    QTest::newRow("Label9") << "Label9"
                            << "Parity Check :" << QRect();
    QTest::newRow("Label10") << "Label10"
                             << "Stop Bit :" << QRect();
    QTest::newRow("Label2") << "Label2"
                            << "Name : " << QRect();
    QTest::newRow("Label3") << "Label3"
                            << "Address :" << QRect();
    QTest::newRow("Label4") << "Label4"
                            << "PIN :" << QRect();
    QTest::newRow("Label5") << "Label5"
                            << "ROLE :" << QRect();
    QTest::newRow("Label6") << "Label6"
                            << "Speed :" << QRect();
    QTest::newRow("Label7") << "Label7"
                            << "Parity Check :" << QRect();
    QTest::newRow("Label8") << "Label8"
                            << "Stop Bit :" << QRect();
}

void TestWindowLink::controlTextsAndBounds() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, bounds);
    WindowFixture f;
    auto *w = f.window->findChild<QWidget *>(name);
    // QVERIFY leaves the function when it fails, so the lines below can use the pointer without a
    // check of their own.
    QVERIFY(w);
    if (!bounds.isNull()) {
        // A text that doesn't fit its bounds with this machine's fonts grows its control, rightwards.
        const bool textControl = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w);
        // expandedTo() takes the larger width and the larger height separately: a 97 x 17 check
        // box with a size hint of 110 x 15 is expected at 110 x 17, with its top left corner
        // unmoved. Lists, edits and group boxes must match their bounds exactly.
        QCOMPARE(w->geometry(), QRect(bounds.topLeft(),
                                      textControl ? bounds.size().expandedTo(w->sizeHint()) : bounds.size()));
    }
    QString shown;
    // Push buttons and check boxes both derive from QAbstractButton, so one cast serves both.
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        shown = b->text();
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        shown = g->title();
    else if (auto *l = qobject_cast<QLabel *>(w))
        shown = l->text();
    QCOMPARE(shown, text);
}

// The rows differ in which line end byte sets off the simulator's reply. A command ends in LF CR,
// so an answer at the LF can arrive before the CR has been dealt with. The enum travels as an int
// and is cast back in the test.
void TestWindowLink::openWithHandshakeAnswered_data() {
    QTest::addColumn<int>("answerAt");
    QTest::newRow("reply on its own line") << int(sim::AdapterSim::AnswerAt::Cr);
    QTest::newRow("reply right after the echoed LF") << int(sim::AdapterSim::AnswerAt::Lf);
}

void TestWindowLink::openWithHandshakeAnswered() {
    QFETCH(int, answerAt);
    // A long reply wait: a transaction that misses its "OK" would show as a handshake taking this long.
    Timings timings = Timings::fast();
    timings.replyWaitMs = 20000;
    WindowFixture f(timings);
    f.sim.setAnswerAt(sim::AdapterSim::AnswerAt(answerAt));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(f.open());
    // The limit is 10 s, half of one reply wait: far more than an answered handshake needs, yet
    // out of reach if even one of its two commands waits to the end.
    QVERIFY2(clock.elapsed() < timings.replyWaitMs / 2, "a reply wait ran out");
    QCOMPARE(f.portPanel(), QStringLiteral("COM1 19200 8N1"));
    QCOMPARE(f.child<QPushButton>("btnPort")->text(), QStringLiteral("Close Port"));
    QVERIFY(f.paramButtonsEnabled());
    // The order matters: the first command is still echoed, which is why its reply below reads
    // "ECHO=NOK", while the "AT" after it brings back "OK" alone.
    QCOMPARE(f.sim.commands(), QList<QByteArray>({"ECHO=N", "AT"}));
    const QStringList log = f.logTexts();
    QCOMPARE(log.first(), QStringLiteral("Open com port"));
    QCOMPARE(log.last(), QStringLiteral("Init device success"));
    QVERIFY(log.contains(QStringLiteral("Send Command : ECHO=N")));
    // The echo and the reply are one text, whichever way they arrived.
    QVERIFY(log.contains(QStringLiteral("Return String : ECHO=NOK")));
    QVERIFY(log.contains(QStringLiteral("Send Command : AT")));
    QVERIFY(log.contains(QStringLiteral("Return String : OK")));
    // log() keeps the prefix in brackets in front of each line; logTexts(), used above, gives the
    // same lines without it.
    QVERIFY(f.log().first().startsWith(QLatin1Char('[')));
}

// The first three rows open the device and fail in the handshake; the last three fail to open it
// at all. Hence the two different messages.
void TestWindowLink::openFailures_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("adapter at another speed") << "speed"
                                              << "Init device fail";
    QTest::newRow("adapter silent") << "silent"
                                    << "Init device fail";
    QTest::newRow("AT answered ERROR") << "error"
                                       << "Init device fail";
    QTest::newRow("missing device") << "missing"
                                    << "Open com error";
    QTest::newRow("held by another program") << "held"
                                             << "Open com error";
    QTest::newRow("no port selected") << "noselection"
                                      << "Open com error";
}

void TestWindowLink::openFailures() {
    QFETCH(QString, fault);
    QFETCH(QString, lastLine);
    WindowFixture f;
    // Declared outside the branches so that it holds the device until the test ends; inside the
    // "held" branch it would close again before the window tries to open the port.
    QSerialPort holder;
    if (fault == "speed") {
        // The window stays at its default of 19200, so the two sides no longer understand each
        // other.
        f.sim.setSpeed(9600);
    } else if (fault == "silent") {
        f.sim.setFault(sim::Fault::Silent);
    } else if (fault == "error") {
        // The fault is tied to "AT", so "ECHO=N" before it is still answered and the handshake
        // fails at its second step.
        f.sim.setFault(sim::Fault::Error, "AT");
    } else if (fault == "missing") {
        // A dangling link: the name COM5 can be found, but the device it points to doesn't exist.
        // Index 4 below selects that name.
        QVERIFY(QFile::link(QStringLiteral("/nonexistent/tty"), f.mapDir.filePath(QStringLiteral("COM5"))));
        f.child<QComboBox>("cbPort")->setCurrentIndex(4);
    } else if (fault == "held") {
        // Opened by its device path rather than by a COM name, as another program would do.
        // QSerialPort takes the device exclusively, so the window's own attempt is refused.
        holder.setPortName(f.sim.devicePath());
        QVERIFY(holder.open(QIODevice::ReadWrite));
    } else if (fault == "noselection") {
        // With no entry selected the editable box has no text either, so there is no port name to
        // open.
        f.child<QComboBox>("cbPort")->setCurrentIndex(-1);
    }
    QVERIFY(!f.open());
    // The usual line, then one line that says why.
    const QStringList texts = f.logTexts();
    QCOMPARE(texts.first(), QStringLiteral("Open com port"));
    // At least the opening line, the outcome and the reason. Checked first, as the index size() -
    // 2 below depends on it.
    QVERIFY(texts.size() >= 3);
    QCOMPARE(texts.at(texts.size() - 2), lastLine);
    QVERIFY(!texts.last().isEmpty());
    // This holds for the handshake rows too: a device that was opened but did not answer must be
    // let go again, or the next attempt would find the port still open.
    QVERIFY(!f.window->portOpen());
    QCOMPARE(f.portPanel(), QStringLiteral("Close"));
    QCOMPARE(f.child<QPushButton>("btnPort")->text(), QStringLiteral("Open Port"));
    QVERIFY(!f.child<QPushButton>("btnRead")->isEnabled());
    QVERIFY(!f.child<QPushButton>("btnWrite")->isEnabled());

    // A second attempt reads the settings afresh and succeeds once the fault is gone.
    if (fault == "speed") {
        f.child<QComboBox>("ComboBox3")->setCurrentText(QStringLiteral("9600"));
        QVERIFY(f.open());
        QCOMPARE(f.portPanel(), QStringLiteral("COM1 9600 8N1"));
    }
}

void TestWindowLink::secondClickDuringHandshake() {
    WindowFixture f;
    // The reply to "AT" is held back for 300 ms and the click comes after 150 ms, so it falls
    // while the opening is still under way. Shortening the delay below the timer's figure would
    // make the click miss that moment.
    f.sim.setLateMs(300);
    f.sim.setFault(sim::Fault::Late, "AT");
    // A second click while the adapter is greeted does nothing: no second opening, no spurious error, and
    // the first opening goes on undisturbed.
    bool clicked = false;
    QTimer::singleShot(150, f.window.get(), [&] {
        f.click("btnPort");
        clicked = true;
    });
    QVERIFY(f.open());
    // The timer can fire only while events are processed, so this proves that the click came
    // during open() and not after it.
    QVERIFY(clicked);
    QVERIFY(f.window->portOpen());
    QVERIFY(!f.logTexts().contains(QStringLiteral("Open com error")));
    // A second opening would log this line again, even if it then succeeded.
    QCOMPARE(f.logTexts().count(QStringLiteral("Open com port")), 1);
    QCOMPARE(f.logTexts().last(), QStringLiteral("Init device success"));
    QVERIFY(f.paramButtonsEnabled());
}

void TestWindowLink::closeLogsOneLine() {
    WindowFixture f;
    QVERIFY(f.open());
    // The log already holds the lines of the opening; from this mark on, logTexts() returns only
    // what the close adds.
    const qsizetype before = f.logSize();
    f.click("btnPort");
    QCOMPARE(f.logTexts(before), QStringList{QStringLiteral("Close com port")});
    QVERIFY(!f.window->portOpen());
    QCOMPARE(f.portPanel(), QStringLiteral("Close"));
    QCOMPARE(f.child<QPushButton>("btnPort")->text(), QStringLiteral("Open Port"));
    QVERIFY(!f.child<QPushButton>("btnRead")->isEnabled());
    QVERIFY(!f.child<QPushButton>("btnWrite")->isEnabled());
    QVERIFY(f.dialogs.errors.isEmpty());
}

void TestWindowLink::deviceVanishesWhileOpen() {
    WindowFixture f;
    QVERIFY(f.open());
    const qsizetype before = f.logSize();
    f.sim.hangUp();
    // The loss is noticed through the event loop, not inside hangUp(), so the check is repeated
    // while events run, for at most 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->portOpen(), 5000);
    QTest::qWait(100); // let any further error reports arrive
    const QStringList added = f.logTexts(before);
    // One loss gives one line, however many error reports the serial port raises for it; the wait
    // above gives late ones the chance to show up here.
    QCOMPARE(added.size(), 1);
    QVERIFY2(added.first().startsWith(QStringLiteral("Port lost: ")), qPrintable(added.first()));
    QCOMPARE(f.portPanel(), QStringLiteral("Close"));
    QCOMPARE(f.child<QPushButton>("btnPort")->text(), QStringLiteral("Open Port"));
    QVERIFY(!f.paramButtonsEnabled());
    QVERIFY(f.dialogs.errors.isEmpty());
}

void TestWindowLink::deviceVanishesDuringTransaction() {
    Timings t = Timings::fast();
    t.replyWaitMs = kLongWaitMs;
    WindowFixture f(t);
    QVERIFY(f.open());
    // Set after the opening and tied to NAME, so the handshake is answered normally and the device
    // goes away only in the middle of the next command.
    f.sim.setFault(sim::Fault::HangUp, "NAME");
    QElapsedTimer clock;
    clock.start();
    const Reply reply = f.window->SendCommand("NAME=?");
    QVERIFY2(clock.elapsed() < t.replyWaitMs / 2, "the wait must end when the port is lost");
    // A lost port ends the transaction with the same value as a silent adapter. A caller who must
    // tell them apart has to ask portOpen() as well.
    QCOMPARE(reply.end, ReplyEnd::Timeout);
    QVERIFY(!f.window->portOpen());
    QCOMPARE(f.child<QPushButton>("btnPort")->text(), QStringLiteral("Open Port"));
}

void TestWindowLink::pacingOnTheWire() {
    WindowFixture f(Timings::real());
    QVERIFY(f.open());
    const auto bytes = f.sim.receivedBytes();
    // This also fixes the number of bytes at 12, which the indexes below depend on: "ECHO=N" is 0
    // to 5, its LF and CR are 6 and 7, "AT" is 8 and 9, and its LF and CR are 10 and 11.
    QCOMPARE(f.sim.received(), QByteArray("ECHO=N\n\rAT\n\r"));
    // Each command character follows the one before by the 50 ms pacing (a few ms less as seen by the
    // reader); LF CR follow the last one at once. "At once" is measured against the paced gaps of the same
    // command in the same run, which a busy machine stretches as well: each line end byte comes in well
    // under half the command's typical paced gap, where a paced one would take a whole gap.
    const qint64 pacing = Timings::real().charPacingMs;
    struct Command {
        std::vector<size_t> paced;   // bytes that follow a paced character of the command
        std::vector<size_t> lineEnd; // LF after the last character, CR after the LF
    };
    // Byte 0 is left out because nothing comes before it, and byte 8 because the handshake pause
    // precedes it; that gap is checked on its own at the end.
    for (const Command &command : {Command{{1, 2, 3, 4, 5}, {6, 7}}, Command{{9}, {10, 11}}}) {
        std::vector<qint64> gaps;
        for (size_t i : command.paced) {
            gaps.push_back(msBetween(bytes[i - 1], bytes[i]));
            // With 50 ms of pacing a gap passes from 45 ms up to, but not including, 1050 ms.
            QVERIFY2(gaps.back() >= pacing - 5 && gaps.back() < pacing + kBusyMs,
                     qPrintable(QStringLiteral("byte %1 after %2 ms").arg(i).arg(gaps.back())));
        }
        std::sort(gaps.begin(), gaps.end());
        // The middle value, so one gap stretched by a busy machine doesn't set the measure. Five
        // gaps give index 2 after sorting; the single gap of "AT" gives index 0.
        const qint64 typicalGap = gaps[gaps.size() / 2];
        for (size_t i : command.lineEnd) {
            const qint64 gap = msBetween(bytes[i - 1], bytes[i]);
            // Doubling avoids the rounding of a division: with a typical gap of 50 ms, 24 ms
            // passes (48 < 50) and 25 ms fails.
            QVERIFY2(2 * gap < typicalGap,
                     qPrintable(QStringLiteral("line end byte %1 after %2 ms, paced ones %3 ms")
                                    .arg(i)
                                    .arg(gap)
                                    .arg(typicalGap)));
        }
    }
    // After the reply to "ECHO=N": the 200 ms pause, then the pacing before "A".
    const qint64 handshakeGap = msBetween(bytes[7], bytes[8]);
    const qint64 handshakeDue = Timings::real().handshakePauseMs + pacing;
    QVERIFY2(handshakeGap >= handshakeDue - 5 && handshakeGap < handshakeDue + kBusyMs,
             qPrintable(QString::number(handshakeGap)));
}

void TestWindowLink::realWaitAndCloseFigures() {
    WindowFixture f(Timings::real());
    QVERIFY(f.open());
    // Only now, since a silent adapter would have failed the handshake above.
    f.sim.setFault(sim::Fault::Silent);
    QElapsedTimer clock;
    clock.start();
    const Reply reply = f.window->SendCommand("AT"); // 2 x 50 ms of pacing, then the 5000 ms wait
    const qint64 waited = clock.elapsed();
    QCOMPARE(reply.end, ReplyEnd::Timeout);
    const Timings real = Timings::real();
    // 2 x 50 + 5000 = 5100 ms, so anything from 5100 to 6099 ms passes. No few milliseconds are
    // taken off here, because the clock runs around the whole call.
    const qint64 waitDue = 2 * real.charPacingMs + real.replyWaitMs;
    QVERIFY2(waited >= waitDue && waited < waitDue + kBusyMs, qPrintable(QString::number(waited)));
    // Started again so that the reply wait just measured doesn't count towards the close.
    clock.restart();
    f.click("btnPort");
    const qint64 closing = clock.elapsed(); // the close returns 300 ms after the device was closed
    QVERIFY2(closing >= real.closeWaitMs && closing < real.closeWaitMs + kBusyMs,
             qPrintable(QString::number(closing)));
}

void TestWindowLink::replies_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("expected"); // empty: check only the form
    QTest::addColumn<int>("end");
    // The reply text is the value and the "OK" line joined, with the line ends left out:
    // "Quillor-SIM" and "OK" give "Quillor-SIMOK".
    QTest::newRow("value and OK") << int(sim::Fault::None) << QByteArray("Quillor-SIMOK")
                                  << int(ReplyEnd::Ok);
    QTest::newRow("split into single bytes")
        << int(sim::Fault::SplitBytes) << QByteArray("Quillor-SIMOK") << int(ReplyEnd::Ok);
    QTest::newRow("ERROR") << int(sim::Fault::Error) << QByteArray("ERROR") << int(ReplyEnd::Error);
    // QByteArray("") is empty but not null, so this row does compare the text and demands an empty
    // one. The two rows below pass a null QByteArray() and skip the comparison.
    QTest::newRow("silent") << int(sim::Fault::Silent) << QByteArray("") << int(ReplyEnd::Timeout);
    QTest::newRow("garbage") << int(sim::Fault::Garbage) << QByteArray() << int(ReplyEnd::Ok);
    QTest::newRow("line over 999 bytes") << int(sim::Fault::LongLine) << QByteArray() << int(ReplyEnd::Ok);
}

void TestWindowLink::replies() {
    QFETCH(int, fault);
    QFETCH(QByteArray, expected);
    QFETCH(int, end);
    WindowFixture f;
    QVERIFY(f.open());
    // Tied to NAME and set after the opening, so each fault meets exactly the command under test.
    f.sim.setFault(static_cast<sim::Fault>(fault), "NAME");
    const qsizetype before = f.logSize();
    const Reply reply = f.window->SendCommand("NAME=?");
    QCOMPARE(int(reply.end), end);
    // The returned text and the one the link keeps must agree, as callers may read either after
    // the call.
    QCOMPARE(reply.text, f.window->link().replyText());
    // CR and LF lie below 0x20, so this also shows that no line end is left in the text. The cast
    // keeps the result the same whether plain char is signed or not.
    for (char c : reply.text)
        QVERIFY(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F);
    // Tests for null, not for empty: with isEmpty() the silent row would no longer check anything
    // about its text.
    if (!expected.isNull())
        QCOMPARE(reply.text, expected);
    const QStringList log = f.logTexts(before);
    QCOMPARE(log.first(), QStringLiteral("Send Command : NAME=?"));
    // Latin-1 turns each byte into the character with the same code, so the logged text can be
    // compared with the reply byte for byte.
    QCOMPARE(log.last(), QStringLiteral("Return String : ") + QString::fromLatin1(reply.text));

    if (fault == int(sim::Fault::LongLine)) {
        QCOMPARE(reply.text.size(), 999 + 2); // the newest 999 bytes of the long line, then "OK"
        // The cut takes the front of the line: its last 11 bytes, "Quillor-SIM", are still whole
        // in front of the "OK".
        QVERIFY(reply.text.endsWith("Quillor-SIMOK"));
    }
    if (fault == int(sim::Fault::Garbage)) {
        // NUL arrives as a blank; bytes from 0x80 up are missing from the reply but stand in the log.
        QVERIFY(reply.text.contains("Quillor-SIM"));
        QVERIFY(reply.text.startsWith(' '));
        // Joined because the check doesn't depend on which of the logged lines carries the bytes.
        const QString all = log.join(QLatin1Char('\n'));
        QVERIFY(all.contains(QChar(0x80)) || all.contains(QChar(0xFF)));
    }
}

void TestWindowLink::valueContainingOkDoesNotEndTheWaitEarly() {
    WindowFixture f;
    QVERIFY(f.open());
    // The value holds "OK" inside and at its end. Arriving byte by byte, it reads "NOK" after
    // three bytes and "NOKIA-BOOK" when complete; a wait that looked for "OK" anywhere, or at the
    // end of the text, would stop there and lose the real "OK" line.
    f.sim.setParam("NAME", "NOKIA-BOOK");
    f.sim.setFault(sim::Fault::SplitBytes); // the "OK" line comes well after the value line
    const Reply name = f.window->SendCommand("NAME=?");
    QCOMPARE(name.text, QByteArray("NOKIA-BOOKOK"));
    QCOMPARE(name.end, ReplyEnd::Ok);
    // The split still applies, as the fault names no command. An "OK" left over from the first
    // transaction would show up at the front of this text.
    const Reply address = f.window->SendCommand("ADDRESS=?");
    QCOMPARE(address.text, QByteArray("00:12:6F:00:AB:01OK"));
}

void TestWindowLink::emptyCommand() {
    Timings timings = Timings::fast();
    timings.replyWaitMs = kLongWaitMs;
    WindowFixture f(timings);
    QVERIFY(f.open());
    // Drops the bytes of the handshake, so that received() below shows only what the empty command
    // puts on the wire.
    f.sim.clearReceived();
    const qsizetype before = f.logSize();
    QElapsedTimer clock;
    clock.start();
    const Reply reply = f.window->SendCommand("");
    QVERIFY2(clock.elapsed() < timings.replyWaitMs / 2, "an empty command waited for a reply");
    QVERIFY(reply.text.isEmpty());
    // The whole log of the call: no "Return String" line follows, unlike a command that waits for
    // a reply and gets none.
    QCOMPARE(f.logTexts(before), QStringList{QStringLiteral("Send Command : ")});
    // Bytes sent by mistake would need a moment to reach the simulator; checking at once could
    // miss them.
    QTest::qWait(50);
    QVERIFY(f.sim.received().isEmpty());
}

void TestWindowLink::commandOnClosedPort() {
    WindowFixture f;
    QElapsedTimer clock;
    clock.start();
    const Reply reply = f.window->SendCommand("AT");
    // The closed port doesn't shorten the call: the full reply wait passes before it returns,
    // which callers with the real timings have to reckon with.
    QVERIFY(clock.elapsed() >= Timings::fast().replyWaitMs);
    QVERIFY(reply.text.isEmpty());
    QCOMPARE(reply.end, ReplyEnd::Timeout);
    // Logged like a command that got no answer, with an empty return text and no line about the
    // closed port.
    QCOMPARE(f.logTexts(),
             QStringList({QStringLiteral("Send Command : AT"), QStringLiteral("Return String : ")}));
}

void TestWindowLink::unsolicitedLinesAreLoggedAndDiscardedByTheNextTransaction() {
    WindowFixture f;
    QVERIFY(f.open());
    // Sent without a command before it, so no transaction is waiting for this line.
    f.sim.sendRaw("HELLO\r\n");
    // Text that arrives between transactions collects in the same reply text that a command reads
    // from, which is why the next command has to clear it.
    QTRY_VERIFY(f.window->link().replyText().endsWith("HELLO"));
    // The message contains a line break. The list check needs one entry equal to both lines
    // together; the check on the whole text finds them wherever they stand.
    QTRY_VERIFY(f.logTexts().contains(QStringLiteral("Receive Message \nHELLO")) ||
                f.window->logText().contains(QStringLiteral("Receive Message \nHELLO")));
    const Reply reply = f.window->SendCommand("AT");
    // Without the discarding this would read "HELLOOK".
    QCOMPARE(reply.text, QByteArray("OK"));
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWindowLink)
#include "tst_window_link.moc"
