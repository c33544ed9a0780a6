// How the adapter's replies become the values of the form's controls, and the parameter list they belong to.

#include "replyrules.h"
#include "vocabulary.h"

#include "controlvalues.h"

#include <QTest>

// Checks the reply rules as a pure function: a row gives a rule, a raw reply and the control's
// present value, and the result must equal the expected value. A second test pins the order and
// content of the parameter and rate tables, because a Speed result is an index into the rates.
// Declaring Rule as a metatype lets it travel through a test data column.
Q_DECLARE_METATYPE(Rule)

class TestReplyRules : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with applyRule by the _data suffix and runs that slot once for each row.
    void applyRule_data();
    void applyRule();

    void vocabulary();
};

// Where a reply should set the control, current differs from expected, so a rule that does nothing
// fails. Where the two are equal, the row checks that the reply leaves the control as it was.
void TestReplyRules::applyRule_data() {
    QTest::addColumn<Rule>("rule");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<ControlValue>("current");
    QTest::addColumn<ControlValue>("expected");

    // Switch: "Enable" anywhere, case as sent.
    QTest::newRow("switch Enable anywhere")
        << Rule::Switch << QByteArray("AUTO Enable OK") << tick(false) << tick(true);
    QTest::newRow("switch EnableOK") << Rule::Switch << QByteArray("EnableOK") << tick(false) << tick(true);
    QTest::newRow("switch Disable") << Rule::Switch << QByteArray("DisableOK") << tick(true) << tick(false);
    QTest::newRow("switch lower-case enable")
        << Rule::Switch << QByteArray("enableOK") << tick(true) << tick(false);
    // An empty reply clears a switch, whereas an empty Flow reply keeps the tick.
    QTest::newRow("switch empty") << Rule::Switch << QByteArray() << tick(true) << tick(false);

    // Text: the reply less its last two characters.
    QTest::newRow("text NameOK") << Rule::Text << QByteArray("NameOK") << text("old") << text("Name");
    QTest::newRow("text OK only") << Rule::Text << QByteArray("OK") << text("old") << text("");
    QTest::newRow("text empty") << Rule::Text << QByteArray() << text("old") << text("");
    // Shorter than the two characters to be cut: the result is empty text, not an error or the old
    // value.
    QTest::newRow("text one char") << Rule::Text << QByteArray("K") << text("old") << text("");
    QTest::newRow("text length 3") << Rule::Text << QByteArray("ABC") << text("old") << text("A");
    QTest::newRow("text ERROR") << Rule::Text << QByteArray("ERROR") << text("old") << text("ERR");
    // The cut doesn't look for "OK": seven characters less two leave "Quill", so a reply without
    // its ending loses real text.
    QTest::newRow("text cut off without OK")
        << Rule::Text << QByteArray("Quillor") << text("") << text("Quill");

    // Role: first character "M" is master (0), anything else slave (1).
    QTest::newRow("role MasterOK") << Rule::Role << QByteArray("MasterOK") << position(1) << position(0);
    QTest::newRow("role lower-case m") << Rule::Role << QByteArray("masterOK") << position(0) << position(1);
    QTest::newRow("role SlaveOK") << Rule::Role << QByteArray("SlaveOK") << position(0) << position(1);
    QTest::newRow("role M later") << Rule::Role << QByteArray("xMaster") << position(-1) << position(1);
    // Two rows with different current values show that an empty reply keeps the position, rather
    // than setting a fixed one.
    QTest::newRow("role empty, none") << Rule::Role << QByteArray() << position(-1) << position(-1);
    QTest::newRow("role empty, master") << Rule::Role << QByteArray() << position(0) << position(0);

    // Speed: the last rate of the table found anywhere.
    QTest::newRow("speed 9600OK") << Rule::Speed << QByteArray("9600OK") << position(-1) << position(3);
    // "Last" means last in the table, not in the reply: 9600 is index 3 and 115200 index 7, so
    // both orders give 7.
    QTest::newRow("speed high rate after")
        << Rule::Speed << QByteArray("9600 115200") << position(-1) << position(7);
    QTest::newRow("speed high rate before")
        << Rule::Speed << QByteArray("115200 9600") << position(-1) << position(7);
    QTest::newRow("speed 1200") << Rule::Speed << QByteArray("1200OK") << position(4) << position(0);
    QTest::newRow("speed 19200") << Rule::Speed << QByteArray("19200OK") << position(0) << position(4);
    QTest::newRow("speed 230400") << Rule::Speed << QByteArray("230400OK") << position(0) << position(8);
    QTest::newRow("speed 921600") << Rule::Speed << QByteArray("921600OK") << position(0) << position(10);
    QTest::newRow("speed no rate, none")
        << Rule::Speed << QByteArray("ERROR") << position(-1) << position(-1);
    QTest::newRow("speed no rate, kept") << Rule::Speed << QByteArray("ERROR") << position(5) << position(5);
    QTest::newRow("speed empty") << Rule::Speed << QByteArray() << position(5) << position(5);

    // Parity: first character N, O or E; anything else leaves the list.
    QTest::newRow("parity NoneOK") << Rule::Parity << QByteArray("NoneOK") << position(2) << position(0);
    QTest::newRow("parity Odd") << Rule::Parity << QByteArray("Odd") << position(0) << position(1);
    QTest::newRow("parity Even") << Rule::Parity << QByteArray("EvenOK") << position(0) << position(2);
    QTest::newRow("parity ERROR reads as E")
        << Rule::Parity << QByteArray("ERROR") << position(0) << position(2);
    QTest::newRow("parity lower-case none")
        << Rule::Parity << QByteArray("none") << position(1) << position(1);
    // Only the first character counts, so the O after the X doesn't select odd.
    QTest::newRow("parity unknown letter")
        << Rule::Parity << QByteArray("XOdd") << position(-1) << position(-1);
    QTest::newRow("parity empty") << Rule::Parity << QByteArray() << position(1) << position(1);

    // Stop bits: "Stop bit is One" is 0, any other non-empty reply 1.
    QTest::newRow("stop One") << Rule::StopBit << QByteArray("Stop bit is OneOK") << position(1)
                              << position(0);
    QTest::newRow("stop Two") << Rule::StopBit << QByteArray("Stop bit is Two") << position(0) << position(1);
    QTest::newRow("stop other") << Rule::StopBit << QByteArray("X") << position(0) << position(1);
    // Empty is not "any other reply": it keeps 0, where "X" above moves the list to 1.
    QTest::newRow("stop empty") << Rule::StopBit << QByteArray() << position(0) << position(0);

    // Flow: ticked when the first character is "Y".
    QTest::newRow("flow YesOK") << Rule::Flow << QByteArray("YesOK") << tick(false) << tick(true);
    QTest::newRow("flow lower-case y") << Rule::Flow << QByteArray("y") << tick(true) << tick(false);
    QTest::newRow("flow NoOK") << Rule::Flow << QByteArray("NoOK") << tick(true) << tick(false);
    QTest::newRow("flow empty, ticked") << Rule::Flow << QByteArray() << tick(true) << tick(true);
    QTest::newRow("flow empty, unticked") << Rule::Flow << QByteArray() << tick(false) << tick(false);
}

void TestReplyRules::applyRule() {
    QFETCH(Rule, rule);
    QFETCH(QByteArray, reply);
    QFETCH(ControlValue, current);
    QFETCH(ControlValue, expected);

    // The :: is needed because this slot has the same name and hides the free function inside the
    // class.
    QCOMPARE(::applyRule(rule, reply, current), expected);
}

void TestReplyRules::vocabulary() {
    // Runs parallel to rules below by index, so both need the same order and length: index 9 pairs
    // BAUD with Rule::Speed.
    const QList<QByteArray> keywords = {"AUTO", "DETECT", "DIP",  "RECONNECT", "DISCOVER", "NAME", "ADDRESS",
                                        "PIN",  "ROLE",   "BAUD", "PARITY",    "STOP",     "FLOW"};
    const Rule rules[] = {Rule::Switch, Rule::Switch,  Rule::Switch, Rule::Switch, Rule::Switch,
                          Rule::Text,   Rule::Text,    Rule::Text,   Rule::Role,   Rule::Speed,
                          Rule::Parity, Rule::StopBit, Rule::Flow};
    // QCOMPARE leaves the function on a mismatch, so the loop can't index past the end of
    // keywords.
    QCOMPARE(qsizetype(kVocabulary.size()), keywords.size());
    for (size_t i = 0; i < kVocabulary.size(); ++i) {
        const Parameter &p = kVocabulary[i];
        QCOMPARE(QByteArray(p.keyword), keywords[qsizetype(i)]);
        QCOMPARE(p.rule, rules[i]);
        // Compares addresses: the lookup must return the table's own entry, and two entries
        // sharing a key would fail here.
        QCOMPARE(&parameter(p.key), &p);
        // For the first entry this expects "AUTO=?".
        QCOMPARE(queryCommand(p), keywords[qsizetype(i)] + "=?");
    }

    // The positions are what the speed rows expect, from 1200 at 0 to 921600 at 10, so inserting a
    // rate shifts those after it.
    const QList<QByteArray> rates = {"1200",  "2400",   "4800",   "9600",   "19200", "38400",
                                     "57600", "115200", "230400", "460800", "921600"};
    QCOMPARE(qsizetype(kSpeedRates.size()), rates.size());
    for (size_t i = 0; i < kSpeedRates.size(); ++i)
        QCOMPARE(QByteArray(kSpeedRates[i]), rates[qsizetype(i)]);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestReplyRules)
#include "tst_replyrules.moc"
