// The parameter write as a sequence of actions (commands, pauses, boxes, the port's close), for target values
// that each case sets: exact, and independent of how busy the machine is.

#include "parametersequence.h"

#include <QTest>

namespace {

// What a write does, in order: each command, "pause", "box" (asked, answered from answers in order, No when
// they run dry) and "close".
QStringList trace(WriteSequence &write, QList<bool> answers) {
    QStringList out;
    for (WriteAction a = write.next(); a.kind != WriteAction::Kind::End; a = write.next()) {
        switch (a.kind) {
        case WriteAction::Kind::Step:
        case WriteAction::Kind::End:
            break;
        case WriteAction::Kind::Send:
            out << QString::fromLatin1(a.command);
            break;
        case WriteAction::Kind::Pause:
            out << QStringLiteral("pause");
            break;
        case WriteAction::Kind::Ask:
            out << QStringLiteral("box");
            write.answer(answers.isEmpty() ? false : answers.takeFirst());
            break;
        case WriteAction::Kind::ClosePort:
            out << QStringLiteral("close");
            break;
        }
    }
    return out;
}

// The values as a read of the simulated adapter leaves them: everything known, the serial settings
// remembered.
void fillAsRead(ParamValues &values, RememberedSettings &remembered) {
    for (Key key : {Key::Auto, Key::Detect, Key::Dip, Key::Discover, Key::Reconnect, Key::Flow})
        values.set(key, {false, {}, -1});
    values.set(Key::Name, {false, "SIM", -1});
    values.set(Key::Address, {false, "00:12:6F:00:AB:01", -1});
    values.set(Key::Pin, {false, "1234", -1});
    values.set(Key::Role, {false, {}, 1});
    values.set(Key::Baud, {false, {}, 4});
    values.set(Key::Parity, {false, {}, 0});
    values.set(Key::Stop, {false, {}, 0});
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
    ParamValues values;
    RememberedSettings remembered;
    fillAsRead(values, remembered);
    const bool all = change == QLatin1String("all");
    if (all || change.contains(QLatin1String("speed")))
        values.set(Key::Baud, {false, {}, 3});
    if (all || change.contains(QLatin1String("parity")))
        values.set(Key::Parity, {false, {}, 1});
    if (all || change.contains(QLatin1String("stop")))
        values.set(Key::Stop, {false, {}, 1});
    if (all || change.contains(QLatin1String("flow")))
        values.set(Key::Flow, {true, {}, -1});
    WriteSequence write(values, remembered);
    QCOMPARE(trace(write, answers), kEveryTime + after);
}

void TestParamSequence::writeSendsOnlyWhatIsKnown_data() {
    QTest::addColumn<QString>("known");
    QTest::addColumn<QStringList>("expected");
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
    QFETCH(QStringList, expected);
    QFETCH(int, steps);
    ParamValues values;
    const RememberedSettings remembered; // no read yet
    if (known.contains(QLatin1String("blank")))
        values.set(Key::Name, {false, "", -1});
    else if (known.contains(QLatin1String("name")))
        values.set(Key::Name, {false, "CAB-7", -1});
    if (known.contains(QLatin1String("auto")))
        values.set(Key::Auto, {true, {}, -1});
    if (known.contains(QLatin1String("role")))
        values.set(Key::Role, {false, {}, 0});
    if (known.contains(QLatin1String("parity")))
        values.set(Key::Parity, {false, {}, 2});
    if (known.contains(QLatin1String("stop none")))
        values.set(Key::Stop, {false, {}, -1});
    WriteSequence write(values, remembered);
    QCOMPARE(write.total(), steps);
    QCOMPARE(trace(write, {}), expected);
    if (known.contains(QLatin1String("stop none")))
        QCOMPARE(setCommand(Key::Stop, values.value(Key::Stop)), QByteArray()); // never "STOP=0"
}

QTEST_GUILESS_MAIN(TestParamSequence)
#include "tst_paramsequence.moc"
