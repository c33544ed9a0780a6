// Parameter read and write, run for real against the simulated adapter.

#include "windowfixture.h"

#include <functional>

using namespace std::chrono;

namespace {

const QList<QByteArray> kQueries = {"AUTO=?",   "DETECT=?",  "DIP=?", "RECONNECT=?", "DISCOVER=?",
                                    "NAME=?",   "ADDRESS=?", "PIN=?", "ROLE=?",      "BAUD=?",
                                    "PARITY=?", "STOP=?",    "FLOW=?"};

const QString kBox = QStringLiteral("Warring|Change COM PORT setting will be disconnect !");

// The gaps between the end of each command (its CR) and the first byte of the next one.
QList<qint64> gapsBetweenCommands(const std::vector<sim::RxByte> &bytes) {
    QList<qint64> gaps;
    for (size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i - 1].byte == '\r')
            gaps << duration_cast<milliseconds>(bytes[i].at - bytes[i - 1].at).count();
    }
    return gaps;
}

// Runs an action once, from the event loop, when the status bar first shows the step of a parameter: the
// window handles events while it waits for that step's reply, as when the user clicks meanwhile.
class OnStep {
public:
    OnStep(WindowFixture &f, const char *keyword, std::function<void()> action) {
        m_watch.setInterval(0);
        QObject::connect(&m_watch, &QTimer::timeout, f.window.get(), [this, &f, keyword, action] {
            if (!done && f.child<QLabel>("progressPanel")->text().endsWith(QLatin1String(": ") + keyword)) {
                done = true;
                action();
            }
        });
        m_watch.start();
    }
    bool done = false;

private:
    QTimer m_watch;
};

} // namespace

class TestWindowParams : public QObject {
    Q_OBJECT
private slots:
    void readFillsEveryControl_data();
    void readFillsEveryControl();
    void progressShowsEachStep();
    void writeThenReadShowsTheChange();
    void readOnTheWire();
    void writeOnTheWire();
    void failedQueriesLeaveTheirControls();
    void failedQueryIsNotWrittenBack_data();
    void failedQueryIsNotWrittenBack();
    void newOpeningForgetsWhatAReadLearned();
    void writeSendsOnlyWhatIsKnown_data();
    void writeSendsOnlyWhatIsKnown();
    void remoteConnectionEndsTheSequence_data();
    void remoteConnectionEndsTheSequence();
    void pausesAndBoxes_data();
    void pausesAndBoxes();
    void noClicksWhileReadOrWriteRuns_data();
    void noClicksWhileReadOrWriteRuns();
    void buttonsFollowThePortAfterARun_data();
    void buttonsFollowThePortAfterARun();
    void speedChangeAndReconnect();
    void pinNeverInTheLog();
    void latePinReplyWhileIdleStaysMasked();
    void remoteConnectionInThePauseSendsNoPin();
    void pinNeverInTheLogFromAnEchoingAdapter();
    void nameInTheSystemEncoding();
    void fieldsRefuseControlCharacters();
};

void TestWindowParams::readFillsEveryControl_data() {
    QTest::addColumn<int>("answerAt");
    QTest::newRow("reply on its own line") << int(sim::AdapterSim::AnswerAt::Cr);
    QTest::newRow("reply right after the echoed LF") << int(sim::AdapterSim::AnswerAt::Lf);
}

void TestWindowParams::readFillsEveryControl() {
    QFETCH(int, answerAt);
    WindowFixture f;
    f.sim.setAnswerAt(sim::AdapterSim::AnswerAt(answerAt));
    f.sim.setParam("AUTO", "Y");
    f.sim.setParam("DETECT", "N");
    f.sim.setParam("ROLE", "M");
    f.sim.setParam("PARITY", "E");
    f.sim.setParam("STOP", "2");
    f.sim.setParam("FLOW", "Y");
    QVERIFY(f.open());
    f.click("btnRead");
    QVERIFY(f.child<QCheckBox>("chkAuto")->isChecked());
    QVERIFY(!f.child<QCheckBox>("chkDetect")->isChecked());
    QCOMPARE(f.child<QCheckBox>("chkDIP")->isChecked(), f.sim.param("DIP") == "Y");
    QCOMPARE(f.child<QCheckBox>("chkReconnect")->isChecked(), f.sim.param("RECONNECT") == "Y");
    QCOMPARE(f.child<QCheckBox>("chkDiscover")->isChecked(), f.sim.param("DISCOVER") == "Y");
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("Quillor-SIM"));
    QCOMPARE(f.child<QLineEdit>("edAddress")->text(), QStringLiteral("00:12:6F:00:AB:01"));
    QCOMPARE(f.child<QLineEdit>("edPIN")->text(), QStringLiteral("1234"));
    QCOMPARE(f.child<QComboBox>("cbRole")->currentText(), QStringLiteral("MASTER"));
    QCOMPARE(f.child<QComboBox>("cbBaud")->currentText(), QStringLiteral("19200"));
    QCOMPARE(f.child<QComboBox>("cbParity")->currentText(), QStringLiteral("EVEN"));
    QCOMPARE(f.child<QComboBox>("cbStop")->currentText(), QStringLiteral("2"));
    QVERIFY(f.child<QCheckBox>("chkFlow")->isChecked());
    const RememberedSettings &r = f.window->remembered();
    QCOMPARE(r.speed, 4);
    QCOMPARE(r.parity, 2);
    QCOMPARE(r.stopBits, 1);
    QCOMPARE(r.flowControl, true);
    QVERIFY(f.dialogs.asked.isEmpty());
}

void TestWindowParams::progressShowsEachStep() {
    WindowFixture f;
    QVERIFY(f.open());
    auto *panel = f.child<QLabel>("progressPanel");
    QVERIFY(!panel->isVisible());
    // The panel is looked at whenever the event loop runs, as it does while each reply is awaited.
    QStringList seen;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, panel, [&] {
        if (panel->isVisible() && (seen.isEmpty() || seen.last() != panel->text()))
            seen << panel->text();
    });
    watch.start();
    f.click("btnRead");
    QStringList reads;
    for (int i = 0; i < kQueries.size(); ++i)
        reads << QStringLiteral("Reading %1 of 13: %2")
                     .arg(i + 1)
                     .arg(QString::fromLatin1(kQueries[i].chopped(2)));
    QCOMPARE(seen, reads);
    QVERIFY(!panel->isVisible());

    seen.clear();
    f.child<QComboBox>("cbParity")->setCurrentIndex(1);
    f.dialogs.answers = {true};
    f.click("btnWrite");
    QCOMPARE(seen.size(), 9);
    QCOMPARE(seen.first(), QStringLiteral("Writing 1 of 9: AUTO"));
    QCOMPARE(seen.at(5), QStringLiteral("Writing 6 of 9: NAME"));
    QCOMPARE(seen.last(), QStringLiteral("Writing 9 of 9: PARITY"));
    QVERIFY(!panel->isVisible());
    // The clock and port panels keep their texts.
    QCOMPARE(f.portPanel(), QStringLiteral("COM1 19200 8N1"));
}

void TestWindowParams::writeThenReadShowsTheChange() {
    WindowFixture f;
    QVERIFY(f.open());
    f.click("btnRead");
    f.child<QCheckBox>("chkAuto")->setChecked(true);
    f.child<QCheckBox>("chkDIP")->setChecked(!f.child<QCheckBox>("chkDIP")->isChecked());
    f.child<QLineEdit>("edName")->setText(QStringLiteral("Bench-7"));
    f.child<QLineEdit>("edPIN")->setText(QStringLiteral("0042"));
    f.child<QComboBox>("cbRole")->setCurrentIndex(0);
    f.child<QComboBox>("cbParity")->setCurrentIndex(1);
    f.child<QComboBox>("cbStop")->setCurrentIndex(1);
    f.child<QCheckBox>("chkFlow")->setChecked(true);
    f.dialogs.answers = {true, true, true};
    const bool dip = f.child<QCheckBox>("chkDIP")->isChecked();
    f.click("btnWrite");
    QCOMPARE(f.dialogs.asked, QStringList({kBox, kBox, kBox}));
    QCOMPARE(f.sim.param("AUTO"), QByteArray("Y"));
    QCOMPARE(f.sim.param("DIP"), QByteArray(dip ? "Y" : "N"));
    QCOMPARE(f.sim.param("NAME"), QByteArray("Bench-7"));
    QCOMPARE(f.sim.param("PIN"), QByteArray("0042"));
    QCOMPARE(f.sim.param("ROLE"), QByteArray("M"));
    QCOMPARE(f.sim.param("PARITY"), QByteArray("O"));
    QCOMPARE(f.sim.param("STOP"), QByteArray("2"));
    QCOMPARE(f.sim.param("FLOW"), QByteArray("Y"));
    QVERIFY(f.window->portOpen()); // only a speed change closes the port

    // A fresh window reads the adapter's new state.
    f.child<QLineEdit>("edName")->clear();
    f.child<QComboBox>("cbRole")->setCurrentIndex(-1);
    f.click("btnRead");
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("Bench-7"));
    QCOMPARE(f.child<QComboBox>("cbRole")->currentIndex(), 0);
    QCOMPARE(f.child<QComboBox>("cbParity")->currentIndex(), 1);
    QCOMPARE(f.window->remembered().parity, 1);
    QCOMPARE(f.window->remembered().stopBits, 1);
    QCOMPARE(f.window->remembered().flowControl, true);
}

void TestWindowParams::readOnTheWire() {
    WindowFixture f(Timings::real());
    QVERIFY(f.open());
    f.sim.clearReceived();
    f.click("btnRead");
    QCOMPARE(f.sim.commands(), kQueries);
    // 100 ms pause then the pacing before each next query, except straight from PIN to ROLE.
    const QList<qint64> gaps = gapsBetweenCommands(f.sim.receivedBytes());
    QCOMPARE(gaps.size(), 12);
    for (int i = 0; i < 12; ++i) {
        const bool paused = kQueries[i] != "PIN=?";
        const qint64 low = paused ? 150 : 50;
        // The lower bound is the point; the upper one only says nothing hung.
        QVERIFY2(
            gaps[i] >= low - 5 && gaps[i] < low + 2000,
            qPrintable(QStringLiteral("after %1: %2 ms").arg(QString::fromLatin1(kQueries[i])).arg(gaps[i])));
    }
}

void TestWindowParams::writeOnTheWire() {
    WindowFixture f(Timings::real());
    QVERIFY(f.open());
    f.click("btnRead");
    f.child<QComboBox>("cbStop")->setCurrentIndex(1);
    f.child<QComboBox>("cbRole")->setCurrentIndex(1);
    f.dialogs.answers = {true};
    f.sim.clearReceived();
    f.click("btnWrite");
    QCOMPARE(f.sim.commands(), QList<QByteArray>({"AUTO=N", "DETECT=N", "DIP=Y", "DISCOVER=Y", "RECONNECT=Y",
                                                  "NAME=Quillor-SIM", "PIN=1234", "ROLE=S", "STOP=2"}));
    for (qint64 gap : gapsBetweenCommands(f.sim.receivedBytes()).mid(0, 8))
        QVERIFY2(gap >= 145 && gap < 2000, qPrintable(QString::number(gap)));
}

void TestWindowParams::failedQueriesLeaveTheirControls() {
    WindowFixture f;
    QVERIFY(f.open());
    f.child<QLineEdit>("edName")->setText(QStringLiteral("keep me"));
    f.child<QComboBox>("cbParity")->setCurrentIndex(1);
    f.child<QComboBox>("cbBaud")->setCurrentIndex(2);
    f.child<QCheckBox>("chkDIP")->setChecked(false);
    f.sim.setFault(sim::Fault::Error, "NAME");
    f.click("btnRead");
    f.sim.clearFaults();
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("keep me"));
    QCOMPARE(f.child<QLineEdit>("edPIN")->text(), QStringLiteral("1234"));
    QCOMPARE(f.child<QComboBox>("cbParity")->currentIndex(), 0);

    f.sim.setFault(sim::Fault::Error, "PARITY");
    f.child<QComboBox>("cbParity")->setCurrentIndex(1);
    f.click("btnRead");
    f.sim.clearFaults();
    QCOMPARE(f.child<QComboBox>("cbParity")->currentIndex(), 1); // not EVEN from "ERROR"
    QCOMPARE(f.window->remembered().parity, 1);

    f.sim.setFault(sim::Fault::Silent, "BAUD");
    f.sim.setFault(sim::Fault::Silent, "DIP");
    f.child<QComboBox>("cbBaud")->setCurrentIndex(2);
    f.child<QCheckBox>("chkDIP")->setChecked(true);
    f.click("btnRead");
    QCOMPARE(f.child<QComboBox>("cbBaud")->currentIndex(), 2);
    QCOMPARE(f.window->remembered().speed, 2);
    QVERIFY(f.child<QCheckBox>("chkDIP")->isChecked());
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("Quillor-SIM"));
}

void TestWindowParams::failedQueryIsNotWrittenBack_data() {
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("adapterB"); // what the second adapter holds
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed"); // what the user then types or ticks
    QTest::newRow("PIN answered ERROR")
        << QByteArray("PIN") << int(sim::Fault::Error) << QByteArray("0000") << "edPIN"
        << "2468";
    QTest::newRow("NAME not answered")
        << QByteArray("NAME") << int(sim::Fault::Silent) << QByteArray("Other") << "edName"
        << "Mine";
    QTest::newRow("DIP answered ERROR")
        << QByteArray("DIP") << int(sim::Fault::Error) << QByteArray("N") << "chkDIP"
        << "";
}

// Adapter A is read, adapter B takes its place on the cable and one of its queries fails: the control keeps
// A's value on show, marked, but a write leaves B's own value alone until the user fills the control.
void TestWindowParams::failedQueryIsNotWrittenBack() {
    QFETCH(QByteArray, keyword);
    QFETCH(int, fault);
    QFETCH(QByteArray, adapterB);
    QFETCH(QString, control);
    QFETCH(QString, typed);
    Timings t = Timings::fast();
    t.replyWaitMs = 400; // the silent query waits it out
    WindowFixture f(t);
    QVERIFY(f.open());
    f.click("btnRead");
    QWidget *w = f.child<QWidget>(control.toLatin1().constData());
    const auto shownText = [w] {
        auto *edit = qobject_cast<QLineEdit *>(w);
        return edit ? edit->text() : QString::number(qobject_cast<QCheckBox *>(w)->isChecked());
    };
    const QString aValue = shownText();
    QVERIFY(w->toolTip().isEmpty());

    f.sim.setParam(keyword, adapterB);
    f.sim.setFault(sim::Fault(fault), keyword);
    const qsizetype before = f.logSize();
    f.click("btnRead");
    f.sim.clearFaults();
    QCOMPARE(shownText(), aValue); // kept on show
    f.sim.clearReceived();
    f.click("btnWrite");
    const QList<QByteArray> sent = f.sim.commands();
    for (const QByteArray &c : sent)
        QVERIFY2(!c.startsWith(keyword + '='), c.constData());
    QCOMPARE(sent.size(), 7); // the other switches, name or PIN, and the role
    QCOMPARE(f.sim.param(keyword), adapterB);
    // The control and the log say why.
    QCOMPARE(w->toolTip(), QStringLiteral("not read from this adapter: no OK to %1=?").arg(keyword));
    QVERIFY(
        f.logTexts(before).contains(QStringLiteral("Not read from this adapter : %1; Write leaves them as "
                                                   "the adapter has them")
                                        .arg(keyword)));

    // Filled by the user, it is known again and written.
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        edit->clear();
        QTest::keyClicks(edit, typed);
    } else {
        qobject_cast<QCheckBox *>(w)->click();
    }
    QVERIFY(w->toolTip().isEmpty());
    f.sim.clearReceived();
    f.click("btnWrite");
    QCOMPARE(f.sim.commands().size(), 8);
    if (!typed.isEmpty())
        QCOMPARE(f.sim.param(keyword), typed.toLatin1());
    else
        QCOMPARE(f.sim.param(keyword), QByteArray(aValue == QLatin1String("1") ? "N" : "Y"));
}

// The port opened again may hold another adapter: what a read found before is not written to it, what the
// user typed is.
void TestWindowParams::newOpeningForgetsWhatAReadLearned() {
    WindowFixture f;
    QVERIFY(f.open());
    f.click("btnRead");
    auto *name = f.child<QLineEdit>("edName");
    name->clear();
    QTest::keyClicks(name, QStringLiteral("Typed"));
    f.click("btnPort");
    f.sim.setParam("PIN", "0000");
    QVERIFY(f.open());
    QCOMPARE(f.child<QLineEdit>("edPIN")->toolTip(),
             QStringLiteral("not read from this adapter: read before the port opened again"));
    QVERIFY(name->toolTip().isEmpty());
    f.sim.clearReceived();
    f.click("btnWrite");
    QCOMPARE(f.sim.commands(), QList<QByteArray>{"NAME=Typed"});
    QCOMPARE(f.sim.param("PIN"), QByteArray("0000"));
}

void TestWindowParams::writeSendsOnlyWhatIsKnown_data() {
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<int>("boxes");
    // The window as it started: nothing is known, so nothing is blanked, and the empty lists ask nothing.
    QTest::newRow("nothing filled") << "" << QList<QByteArray>{} << 0;
    QTest::newRow("a switch the user ticked") << "tick AUTO" << QList<QByteArray>{"AUTO=Y"} << 0;
    QTest::newRow("a name the user blanked on purpose") << "blank name" << QList<QByteArray>{"NAME="} << 0;
    // The profile names a name and a parity, and nothing else: the parity box comes, as after a read.
    QTest::newRow("a profile with a name and a parity")
        << "profile" << QList<QByteArray>{"NAME=CAB-17", "PARITY=O"} << 1;
}

void TestWindowParams::writeSendsOnlyWhatIsKnown() {
    QFETCH(QString, fill);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(int, boxes);
    WindowFixture f;
    QVERIFY(f.open());
    const QByteArray name = f.sim.param("NAME");
    const QByteArray pin = f.sim.param("PIN");
    if (fill == "tick AUTO") {
        QTest::mouseClick(f.child<QCheckBox>("chkAuto"), Qt::LeftButton);
    } else if (fill == "blank name") {
        auto *edit = f.child<QLineEdit>("edName");
        QTest::keyClicks(edit, QStringLiteral("x"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QString());
    } else if (fill == "profile") {
        const QString path = f.captureDir.filePath(QStringLiteral("partial.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"format": "quillor-profile", "version": 1, "name": "CAB-17", "parity": "odd"})");
        file.close();
        f.dialogs.fileNames = {path};
        f.click("btnLoadProfile");
        f.dialogs.answers = {true};
    }
    f.sim.clearReceived();
    const qsizetype before = f.logSize();
    f.click("btnWrite");
    QCOMPARE(f.sim.commands(), commands);
    QCOMPARE(f.dialogs.asked.size(), boxes);
    QVERIFY(f.window->portOpen());
    QVERIFY(f.paramButtonsEnabled());
    if (commands.isEmpty())
        QVERIFY(f.logTexts(before).contains(
            QStringLiteral("Nothing to write: read the parameters, load a profile or fill the form first")));
    // What the form did not know stays as the adapter has it.
    if (!commands.contains("NAME=") && !commands.contains("NAME=CAB-17"))
        QCOMPARE(f.sim.param("NAME"), name);
    QCOMPARE(f.sim.param("PIN"), pin);
}

void TestWindowParams::remoteConnectionEndsTheSequence_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<QByteArray>>("commands"); // all that reaches the adapter
    QTest::addColumn<QString>("logged");
    QTest::newRow("write") << "btnWrite" << QList<QByteArray>{"AUTO=N", "DETECT=N"}
                           << "Write stopped: a remote device connected; nothing more is sent";
    QTest::newRow("read") << "btnRead" << QList<QByteArray>{"AUTO=?", "DETECT=?"}
                          << "Read stopped: a remote device connected";
}

// A paired phone connects in the middle: nothing more goes out, the PIN least of all, since it would go over
// the air to the phone. The buttons then follow data mode.
void TestWindowParams::remoteConnectionEndsTheSequence() {
    QFETCH(QString, button);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(QString, logged);
    Timings t = Timings::fast();
    t.replyWaitMs = 60000; // DETECT's reply never comes: the phone connects while it is awaited, however slow
    WindowFixture f(t);
    QVERIFY(f.open());
    f.click("btnRead");
    f.sim.clearReceived();
    f.sim.setFault(sim::Fault::Silent, "DETECT");
    // The phone connects right behind DETECT's command, as the adapter would once all of it has come: from
    // then on every byte goes over the air.
    f.sim.connectAfterOk(commands.last(), 0);
    const qsizetype before = f.logSize();
    f.click(button.toLatin1().constData());
    const QStringList log = f.logTexts(before);
    const qsizetype notice = log.indexOf(QStringLiteral("Remote connection"));
    QVERIFY2(notice >= 0, qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(log.indexOf(logged), notice + 1);
    // Nothing is sent after the notice: no further "Send Command".
    for (qsizetype i = notice; i < log.size(); ++i)
        QVERIFY2(!log[i].startsWith(QLatin1String("Send Command")), qPrintable(log[i]));
    QVERIFY(!f.paramButtonsEnabled());
    QVERIFY(f.window->link().inDataMode());
    // The adapter's late reply and the rest of the wire: only what went before the notice.
    f.sim.remoteLines({"hello"});
    QTRY_VERIFY(f.window->logText().endsWith(QStringLiteral("hello")));
    QCOMPARE(f.sim.commands(), commands);
    QCOMPARE(f.sim.overTheAir(), QByteArray("\r")); // the second byte of the command's line end
}

void TestWindowParams::pausesAndBoxes_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<QByteArray>("lastCommand");
    QTest::addColumn<bool>("portOpenAfter");
    // Where the pauses fall is checked event by event in tst_paramsequence; here, what reaches the adapter.
    QTest::newRow("unchanged") << "" << QList<bool>{} << 0 << QByteArray("ROLE=S") << true;
    QTest::newRow("No to every box") << "all" << QList<bool>{false, false, false, false} << 4
                                     << QByteArray("ROLE=S") << true;
    QTest::newRow("parity, Yes") << "parity" << QList<bool>{true} << 1 << QByteArray("PARITY=O") << true;
    QTest::newRow("stop bits, No") << "stop" << QList<bool>{false} << 1 << QByteArray("ROLE=S") << true;
    QTest::newRow("flow, Yes") << "flow" << QList<bool>{true} << 1 << QByteArray("FLOW=Y") << true;
    QTest::newRow("speed, No") << "speed" << QList<bool>{false} << 1 << QByteArray("ROLE=S") << true;
    QTest::newRow("speed, Yes") << "speed" << QList<bool>{true} << 1 << QByteArray("BAUD=9600") << false;
}

void TestWindowParams::pausesAndBoxes() {
    QFETCH(QString, change);
    QFETCH(QList<bool>, answers);
    QFETCH(int, boxes);
    QFETCH(QByteArray, lastCommand);
    QFETCH(bool, portOpenAfter);
    WindowFixture f;
    QVERIFY(f.open());
    f.click("btnRead");
    if (change == "all" || change == "speed")
        f.child<QComboBox>("cbBaud")->setCurrentIndex(3);
    if (change == "all" || change == "parity")
        f.child<QComboBox>("cbParity")->setCurrentIndex(1);
    if (change == "all" || change == "stop")
        f.child<QComboBox>("cbStop")->setCurrentIndex(1);
    if (change == "all" || change == "flow")
        f.child<QCheckBox>("chkFlow")->setChecked(true);
    f.dialogs.answers = answers;
    f.sim.clearReceived();
    f.click("btnWrite");
    QCOMPARE(f.dialogs.asked.size(), boxes);
    QCOMPARE(f.sim.commands().last(), lastCommand);
    QCOMPARE(f.window->portOpen(), portOpenAfter);
}

void TestWindowParams::noClicksWhileReadOrWriteRuns_data() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<int>("commands");
    QTest::newRow("read") << "btnRead" << 13;
    QTest::newRow("write") << "btnWrite" << 8;
}

void TestWindowParams::noClicksWhileReadOrWriteRuns() {
    QFETCH(QString, run);
    QFETCH(int, commands);
    WindowFixture f;
    QVERIFY(f.open());
    f.click("btnRead");
    // The NAME reply comes late: the window handles events while it waits, and the user clicks meanwhile.
    f.sim.setLateMs(300);
    f.sim.setFault(sim::Fault::Late, "NAME");
    f.sim.clearReceived();
    const char *const buttons[] = {"btnRead", "btnWrite", "btnLoadProfile", "btnSaveProfile"};
    QStringList enabledDuringWait;
    OnStep clicks(f, "NAME", [&] {
        for (const char *b : buttons) {
            if (f.child<QPushButton>(b)->isEnabled())
                enabledDuringWait << QLatin1String(b);
            f.click(b);
        }
    });
    f.click(run.toLatin1().constData());
    QVERIFY(clicks.done);
    QCOMPARE(enabledDuringWait, QStringList());
    QCOMPARE(f.sim.commands().size(), commands); // no second sequence ran inside the first
    QVERIFY(f.dialogs.files.isEmpty());
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("Quillor-SIM"));
    for (const char *b : buttons)
        QVERIFY2(f.child<QPushButton>(b)->isEnabled(), b);
}

void TestWindowParams::buttonsFollowThePortAfterARun_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("the user closes the port") << "close";
    QTest::newRow("the device vanishes") << "hang up";
    QTest::newRow("a remote device connects") << "connect";
}

// A read that ends on another path leaves the parameter buttons as the port and data mode then allow, not as
// they were when it began; the profile buttons come back in every case.
void TestWindowParams::buttonsFollowThePortAfterARun() {
    QFETCH(QString, end);
    Timings t = Timings::fast();
    t.replyWaitMs = 300; // the queries after a close wait out their time on the closed port
    WindowFixture f(t);
    QVERIFY(f.open());
    f.sim.setLateMs(200);
    f.sim.setFault(sim::Fault::Late, "NAME");
    OnStep ending(f, "NAME", [&] {
        if (end == "close")
            f.click("btnPort");
        else if (end == "hang up")
            f.sim.hangUp();
        else
            f.sim.remoteConnect();
    });
    f.click("btnRead");
    QVERIFY(ending.done);
    if (end == "hang up")
        QTRY_VERIFY(!f.window->portOpen());
    QVERIFY(!f.child<QPushButton>("btnRead")->isEnabled());
    QVERIFY(!f.child<QPushButton>("btnWrite")->isEnabled());
    QVERIFY(f.child<QPushButton>("btnLoadProfile")->isEnabled());
    QVERIFY(f.child<QPushButton>("btnSaveProfile")->isEnabled());
    QVERIFY(!f.child<QLabel>("progressPanel")->isVisible());
}

void TestWindowParams::speedChangeAndReconnect() {
    WindowFixture f;
    QVERIFY(f.open());
    f.click("btnRead");
    auto *baud = f.child<QComboBox>("cbBaud");
    baud->setCurrentIndex(3); // 9600, picked by the user
    emit baud->activated(3);
    f.dialogs.answers = {true};
    const qsizetype before = f.logSize();
    f.click("btnWrite");
    QVERIFY(f.logTexts(before).contains(QStringLiteral("Close com port")));
    QCOMPARE(f.portPanel(), QStringLiteral("Close"));
    QCOMPARE(f.child<QPushButton>("btnPort")->text(), QStringLiteral("Open Port"));
    QVERIFY(!f.paramButtonsEnabled());
    QTRY_COMPARE(f.sim.speed(), 9600);

    // The adapter now speaks 9600: the handshake fails at 19200 and succeeds at 9600.
    QVERIFY(!f.open());
    f.child<QComboBox>("ComboBox3")->setCurrentText(QStringLiteral("9600"));
    QVERIFY(f.open());
    QCOMPARE(f.portPanel(), QStringLiteral("COM1 9600 8N1"));

    // Without a read, the remembered speed is still the old one: the box comes again.
    f.dialogs.answers = {false};
    f.click("btnWrite");
    QCOMPARE(f.dialogs.asked.size(), 2);
    QVERIFY(f.window->portOpen());
    f.child<QComboBox>("cbBaud")->setCurrentIndex(-1);
    f.click("btnRead");
    QCOMPARE(f.child<QComboBox>("cbBaud")->currentText(), QStringLiteral("9600"));
    QCOMPARE(f.window->remembered().speed, 3);
}

void TestWindowParams::pinNeverInTheLog() {
    WindowFixture f;
    f.sim.setParam("PIN", "8642");
    QVERIFY(f.open());
    f.click("btnRead");
    QCOMPARE(f.child<QLineEdit>("edPIN")->text(), QStringLiteral("8642"));
    QCOMPARE(f.child<QLineEdit>("edPIN")->echoMode(), QLineEdit::Password);
    f.child<QLineEdit>("edPIN")->setText(QStringLiteral("97531"));
    f.click("btnWrite");
    QCOMPARE(f.sim.param("PIN"), QByteArray("97531"));
    const QString log = f.window->logText();
    QVERIFY(!log.contains(QStringLiteral("8642")));
    QVERIFY(!log.contains(QStringLiteral("97531")));
    QVERIFY(log.contains(QStringLiteral("Send Command : PIN=?")));
    QVERIFY(log.contains(QStringLiteral("Send Command : PIN=****")));
    QVERIFY(log.contains(QStringLiteral("Return String : ****OK")));

    // A PIN reply that misses its own wait and arrives in the next transaction's stays masked too.
    f.sim.setLateMs(Timings::fast().replyWaitMs + 300);
    f.sim.setFault(sim::Fault::Late, "PIN");
    f.sim.setParam("PIN", "5050");
    f.window->SendCommand("PIN=?", Secrecy::Secret);
    f.sim.clearFaults();
    f.window->SendCommand("ROLE=?");
    QTRY_VERIFY(f.window->logText().count(QStringLiteral("Return String : ")) >= 2);
    QVERIFY(!f.window->logText().contains(QStringLiteral("5050")));

    // The field shows the PIN while the user asks for it.
    auto *reveal = f.window->findChild<QAction *>(QStringLiteral("actRevealPIN"));
    QVERIFY(reveal);
    reveal->setChecked(true);
    QCOMPARE(f.child<QLineEdit>("edPIN")->echoMode(), QLineEdit::Normal);
    reveal->setChecked(false);
    QCOMPARE(f.child<QLineEdit>("edPIN")->echoMode(), QLineEdit::Password);
}

// A PIN reply that misses its wait and arrives while nothing is under way is masked like one in time, until
// the line that completes it.
void TestWindowParams::latePinReplyWhileIdleStaysMasked() {
    WindowFixture f;
    f.sim.setParam("PIN", "6060");
    QVERIFY(f.open());
    f.sim.setLateMs(Timings::fast().replyWaitMs + 300);
    f.sim.setFault(sim::Fault::Late, "PIN");
    QCOMPARE(f.window->SendCommand("PIN=?", Secrecy::Secret).end, ReplyEnd::Timeout);
    QTRY_VERIFY(f.window->logText().endsWith(QStringLiteral("Receive Message \nOK")));
    QVERIFY2(f.window->logText().contains(QStringLiteral("Receive Message \n****\n")),
             qPrintable(f.window->logText()));
    QVERIFY(!f.window->logText().contains(QStringLiteral("6060")));
}

// A paired phone connects 30 ms after NAME's OK, inside the 100 ms pause before the PIN: the window sees the
// notice there and sends nothing more, so no character of the PIN goes over the air.
void TestWindowParams::remoteConnectionInThePauseSendsNoPin() {
    WindowFixture f(Timings::real());
    QVERIFY(f.open());
    f.click("btnRead");
    f.child<QLineEdit>("edName")->setText(QStringLiteral("CAB-17"));
    f.child<QLineEdit>("edPIN")->setText(QStringLiteral("4711"));
    f.sim.connectAfterOk("NAME", 30);
    f.click("btnWrite");
    QCOMPARE(f.sim.param("NAME"), QByteArray("CAB-17"));
    QCOMPARE(f.sim.param("PIN"), QByteArray("1234"));
    const QByteArray air = f.sim.overTheAir();
    QVERIFY2(air.size() <= 1, air.constData());
    for (const char c : QByteArray("4711"))
        QVERIFY2(!air.contains(c), air.constData());
    QVERIFY(f.logTexts().contains(
        QStringLiteral("Write stopped: a remote device connected; nothing more is sent")));
    QVERIFY(f.window->link().inDataMode());
}

// An adapter that goes on echoing after "ECHO=N" and answers right after the echoed LF gives "PIN=4711" LF
// "OK" as one received line: the line that completes a secret's reply is masked too.
void TestWindowParams::pinNeverInTheLogFromAnEchoingAdapter() {
    WindowFixture f;
    f.sim.setEchoStays(true);
    f.sim.setAnswerAt(sim::AdapterSim::AnswerAt::Lf);
    f.sim.setParam("PIN", "8642");
    QVERIFY(f.open());
    f.click("btnRead"); // its PIN query's echo and value come as one line too
    auto *pin = f.child<QLineEdit>("edPIN");
    pin->clear();
    QTest::keyClicks(pin, QStringLiteral("4711"));
    const qsizetype before = f.logSize();
    f.click("btnWrite");
    QCOMPARE(f.sim.param("PIN"), QByteArray("4711"));
    const QString log = f.window->logText();
    QVERIFY(!log.contains(QStringLiteral("8642")));
    QVERIFY(!log.contains(QStringLiteral("4711")));
    // The echo and its OK as one received line ("****" LF "OK"), the PIN masked.
    const QStringList lines = f.logTexts(before);
    const qsizetype sent = lines.indexOf(QStringLiteral("Send Command : PIN=****"));
    QVERIFY(sent >= 0);
    QCOMPARE(lines.mid(sent + 1, 2),
             QStringList({QStringLiteral("Receive Message ****"), QStringLiteral("OK")}));
}

void TestWindowParams::nameInTheSystemEncoding() {
    WindowFixture f;
    QVERIFY(f.open());
    f.click("btnRead");
    const QString name = QStringLiteral("Caf\u00e9-\u00c5");
    f.child<QLineEdit>("edName")->setText(name);
    f.click("btnWrite");
    QVERIFY(f.sim.commands().contains("NAME=" + name.toLocal8Bit()));
    // A later read keeps only the printable 7-bit characters.
    f.click("btnRead");
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("Caf-"));
}

void TestWindowParams::fieldsRefuseControlCharacters() {
    WindowFixture f;
    for (const char *field : {"edName", "edPIN"}) {
        auto *edit = f.child<QLineEdit>(field);
        edit->clear();
        edit->insert(QStringLiteral("ok\r\nAUTO=Y"));
        QVERIFY2(!edit->text().contains(QLatin1Char('\n')) && !edit->text().contains(QLatin1Char('\r')),
                 field);
        edit->insert(QStringLiteral("fine"));
        QVERIFY(edit->text().endsWith(QStringLiteral("fine")));
    }
}

QTEST_MAIN(TestWindowParams)
#include "tst_window_params.moc"
