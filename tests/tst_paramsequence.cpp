// The parameter write as a sequence of events (commands, pauses, boxes, the port's close), against a form
// whose known values each case sets: exact, and independent of how busy the machine is.

#include "parametersequence.h"

#include <QTest>

namespace {

// Records what a write does, in order: each command, "pause", "box" and "close".
class RecordingHost : public ParamHost {
public:
    FormValues values;
    QList<bool> answers; // to the boxes, in order; No when it runs dry
    QStringList trace;

    Reply SendCommand(const QByteArray &command, Secrecy) override {
        trace << QString::fromLatin1(command);
        return {"OK", ReplyEnd::Ok};
    }
    void pause() override { trace << QStringLiteral("pause"); }
    ParamForm &form() override { return values; }
    bool confirmSettingChange() override {
        trace << QStringLiteral("box");
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void closePortAfterSpeedChange() override { trace << QStringLiteral("close"); }
};

// The form as a read of the simulated adapter leaves it: everything known, the serial settings remembered.
void fillAsRead(FormValues &form, RememberedSettings &remembered) {
    for (Key key : {Key::Auto, Key::Detect, Key::Dip, Key::Discover, Key::Reconnect, Key::Flow})
        form.setValue(key, {false, {}, -1});
    form.setValue(Key::Name, {false, "SIM", -1});
    form.setValue(Key::Address, {false, "00:12:6F:00:AB:01", -1});
    form.setValue(Key::Pin, {false, "1234", -1});
    form.setValue(Key::Role, {false, {}, 1});
    form.setValue(Key::Baud, {false, {}, 4});
    form.setValue(Key::Parity, {false, {}, 0});
    form.setValue(Key::Stop, {false, {}, 0});
    remembered = {4, 0, 0, false};
}

const QStringList kEveryTime = {"AUTO=N",     "pause", "DETECT=N",    "pause", "DIP=N",    "pause",
                                "DISCOVER=N", "pause", "RECONNECT=N", "pause", "NAME=SIM", "pause",
                                "PIN=1234",   "pause", "ROLE=S",      "pause"};

} // namespace

class TestParamSequence : public QObject {
    Q_OBJECT
private slots:
    void writeAfterARead_data();
    void writeAfterARead();
    void writeSendsOnlyWhatIsKnown_data();
    void writeSendsOnlyWhatIsKnown();
};

void TestParamSequence::writeAfterARead_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("after"); // what follows the eight commands that go every time
    QTest::newRow("unchanged") << "" << QList<bool>{} << QStringList{};
    QTest::newRow("No to every box") << "all" << QList<bool>{false, false, false, false}
                                     << QStringList{"box", "box", "pause", "box", "pause", "box", "pause"};
    QTest::newRow("parity, Yes") << "parity" << QList<bool>{true} << QStringList{"box", "PARITY=O", "pause"};
    QTest::newRow("stop bits, No") << "stop" << QList<bool>{false} << QStringList{"box", "pause"};
    QTest::newRow("stop bits, Yes") << "stop" << QList<bool>{true} << QStringList{"box", "STOP=2", "pause"};
    QTest::newRow("flow, Yes") << "flow" << QList<bool>{true} << QStringList{"box", "FLOW=Y", "pause"};
    QTest::newRow("speed, No") << "speed" << QList<bool>{false} << QStringList{"box"};
    QTest::newRow("speed, Yes") << "speed" << QList<bool>{true}
                                << QStringList{"box", "BAUD=9600", "pause", "close"};
    QTest::newRow("speed and flow, Yes")
        << "speed flow" << QList<bool>{true, true}
        << QStringList{"box", "BAUD=9600", "pause", "close", "box", "FLOW=Y", "pause"};
}

void TestParamSequence::writeAfterARead() {
    QFETCH(QString, change);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, after);
    RecordingHost host;
    RememberedSettings remembered;
    fillAsRead(host.values, remembered);
    const bool all = change == QLatin1String("all");
    if (all || change.contains(QLatin1String("speed")))
        host.values.setValue(Key::Baud, {false, {}, 3});
    if (all || change.contains(QLatin1String("parity")))
        host.values.setValue(Key::Parity, {false, {}, 1});
    if (all || change.contains(QLatin1String("stop")))
        host.values.setValue(Key::Stop, {false, {}, 1});
    if (all || change.contains(QLatin1String("flow")))
        host.values.setValue(Key::Flow, {true, {}, -1});
    host.answers = answers;
    writeParameters(host, remembered);
    QCOMPARE(host.trace, kEveryTime + after);
}

void TestParamSequence::writeSendsOnlyWhatIsKnown_data() {
    QTest::addColumn<QString>("known");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<int>("steps");
    // A form no read, profile or user has filled: nothing goes out, and the empty lists ask nothing.
    QTest::newRow("nothing") << "" << QStringList{} << 0;
    QTest::newRow("a name only, as a profile gives it") << "name" << QStringList{"NAME=CAB-7", "pause"} << 1;
    QTest::newRow("a name blanked on purpose") << "blank name" << QStringList{"NAME=", "pause"} << 1;
    QTest::newRow("a switch and the role")
        << "auto role" << QStringList{"AUTO=Y", "pause", "ROLE=M", "pause"} << 2;
    // A parity chosen without a read differs from the remembered one: the box asks, as after a read.
    QTest::newRow("a parity") << "parity" << QStringList{"box", "pause"} << 1;
    // Stop bits outside 1 and 2 are no command at all, even once asked for.
    QTest::newRow("a stop-bit list without a selection") << "stop none" << QStringList{} << 0;
}

void TestParamSequence::writeSendsOnlyWhatIsKnown() {
    QFETCH(QString, known);
    QFETCH(QStringList, trace);
    QFETCH(int, steps);
    RecordingHost host;
    const RememberedSettings remembered; // no read yet
    if (known.contains(QLatin1String("blank")))
        host.values.setValue(Key::Name, {false, "", -1});
    else if (known.contains(QLatin1String("name")))
        host.values.setValue(Key::Name, {false, "CAB-7", -1});
    if (known.contains(QLatin1String("auto")))
        host.values.setValue(Key::Auto, {true, {}, -1});
    if (known.contains(QLatin1String("role")))
        host.values.setValue(Key::Role, {false, {}, 0});
    if (known.contains(QLatin1String("parity")))
        host.values.setValue(Key::Parity, {false, {}, 2});
    if (known.contains(QLatin1String("stop none")))
        host.values.setValue(Key::Stop, {false, {}, -1});
    QCOMPARE(writeParameters(host, remembered), steps);
    QCOMPARE(host.trace, trace);
    if (known.contains(QLatin1String("stop none")))
        QCOMPARE(setCommand(host.values, Key::Stop), QByteArray()); // never "STOP=0"
}

QTEST_GUILESS_MAIN(TestParamSequence)
#include "tst_paramsequence.moc"
