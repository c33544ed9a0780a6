// The module choice of the window, run for real against the simulated modules: what each family has is
// read, written and offered; what it lacks is disabled and says why; the RS-232 adapter stays as it was.

#include "windowfixture.h"

Q_DECLARE_METATYPE(sim::Variant)

namespace {

// The parameter controls, in the order of a read.
const QStringList kParamControls = {"chkAuto",  "chkDetect", "chkDIP", "chkReconnect", "chkDiscover",
                                    "edName",   "edAddress", "edPIN",  "cbRole",       "cbBaud",
                                    "cbParity", "cbStop",    "chkFlow"};
const QStringList kSwitches = {"chkAuto", "chkDetect", "chkDIP", "chkReconnect", "chkDiscover", "chkFlow"};

const QString kNotReadable = QStringLiteral("not readable from this module");

void choose(WindowFixture &f, const QString &title) {
    auto *list = f.child<QComboBox>("cbModule");
    const int index = list->findText(title);
    QVERIFY2(index >= 0, qPrintable(title));
    list->setCurrentIndex(index);
}

void setSpeed(WindowFixture &f, int baud) {
    auto *speed = f.child<QComboBox>("ComboBox3");
    const int index = speed->findText(QString::number(baud));
    QVERIFY2(index >= 0, qPrintable(QString::number(baud)));
    speed->setCurrentIndex(index);
}

// The parameter controls that are disabled, in the order of a read; each must say why.
QStringList disabledControls(WindowFixture &f) {
    QStringList out;
    for (const QString &name : kParamControls) {
        QWidget *w = f.child<QWidget>(qPrintable(name));
        if (w->isEnabled())
            continue;
        out << name;
        if (w->toolTip().isEmpty())
            out << QStringLiteral("(no tooltip)");
    }
    return out;
}

// Every parameter control is enabled and has no tooltip, as the window starts.
void verifyAsBefore(WindowFixture &f) {
    for (const QString &name : kParamControls) {
        QWidget *w = f.child<QWidget>(qPrintable(name));
        QVERIFY2(w->isEnabled(), qPrintable(name));
        QVERIFY2(w->toolTip().isEmpty(), qPrintable(name + QStringLiteral(": ") + w->toolTip()));
    }
}

} // namespace

class TestWindowModules : public QObject {
    Q_OBJECT
private slots:
    void theDefaultIsTheAdapter();
    void eachFamily_data();
    void eachFamily();
    void questionCarriesTheConsequence_data();
    void questionCarriesTheConsequence();
    void refusedValueIsNotSent();
};

void TestWindowModules::theDefaultIsTheAdapter() {
    WindowFixture f;
    auto *list = f.child<QComboBox>("cbModule");
    QCOMPARE(list->currentText(), QStringLiteral("RS-232 adapter"));
    QCOMPARE(list->count(), 5);
    QCOMPARE(list->accessibleName(), QStringLiteral("Module"));
    verifyAsBefore(f);

    // A module and back: everything as before, and the adapter is spoken to as before.
    choose(f, QStringLiteral("JDY-31"));
    QVERIFY(!disabledControls(f).isEmpty());
    choose(f, QStringLiteral("RS-232 adapter"));
    verifyAsBefore(f);
    QVERIFY(f.open());
    f.click("btnRead");
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QString::fromLatin1(f.sim.param("NAME")));
    verifyAsBefore(f);
}

void TestWindowModules::eachFamily_data() {
    QTest::addColumn<sim::Variant>("variant");
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("speed");        // where it answers AT commands
    QTest::addColumn<QString>("name");     // as a read shows it; empty: not readable
    QTest::addColumn<QByteArray>("write"); // the command that writes the name "Quillor"
    QTest::addColumn<QStringList>("disabled");

    QTest::newRow("hc05") << sim::Variant::Hc05V3 << "HC-05" << 38400 << "HC-05"
                          << QByteArray("AT+NAME=Quillor") << kSwitches;
    QTest::newRow("hc06 linvor") << sim::Variant::Hc06Linvor << "HC-06" << 9600 << ""
                                 << QByteArray("AT+NAMEQuillor")
                                 << QStringList{"chkAuto",      "chkDetect",   "chkDIP",
                                                "chkReconnect", "chkDiscover", "edAddress",
                                                "cbRole",       "cbStop",      "chkFlow"};
    // The greeting learns the firmware: this one reads its name, and still has no role.
    QTest::newRow("hc06 3.0") << sim::Variant::Hc06Hc05Syntax << "HC-06" << 9600 << "HC-06"
                              << QByteArray("AT+NAME=Quillor")
                              << QStringList{"chkAuto",     "chkDetect", "chkDIP", "chkReconnect",
                                             "chkDiscover", "cbRole",    "chkFlow"};
    QTest::newRow("jdy31") << sim::Variant::Jdy31 << "JDY-31" << 9600 << "JDY-31-SPP"
                           << QByteArray("AT+NAMEQuillor")
                           << QStringList{"chkAuto", "chkDetect", "chkDIP", "chkReconnect", "chkDiscover",
                                          "cbRole",  "cbParity",  "cbStop", "chkFlow"};
    QTest::newRow("hm10") << sim::Variant::Hm10 << "HM-10" << 9600 << "HMSoft" << QByteArray("AT+NAMEQuillor")
                          << kSwitches;
}

void TestWindowModules::eachFamily() {
    QFETCH(sim::Variant, variant);
    QFETCH(QString, module);
    QFETCH(int, speed);
    QFETCH(QString, name);
    QFETCH(QByteArray, write);
    QFETCH(QStringList, disabled);

    WindowFixture f;
    f.sim.plug(variant);
    f.sim.setQuietWindows(150, 30); // the reply comes well within the fast timings' wait
    const qsizetype logStart = f.logSize();
    choose(f, module);
    // Only an HC-05 gets the note on its AT mode's speed.
    QCOMPARE(f.logTexts(logStart).join('\n').contains(QLatin1String("38400 bit/s in AT mode")),
             module == QLatin1String("HC-05"));
    setSpeed(f, speed);
    // An HC-06 that speaks HC-05's syntax never takes linvor's unended "AT": the greeting tries it with a
    // line end too.
    QVERIFY(f.open());
    QVERIFY(!f.child<QComboBox>("cbModule")->isEnabled());

    f.click("btnRead");
    QCOMPARE(disabledControls(f), disabled);
    auto *edName = f.child<QLineEdit>("edName");
    if (name.isEmpty())
        QCOMPARE(edName->toolTip(), kNotReadable);
    else
        QCOMPARE(edName->text(), name);
    QVERIFY(edName->isEnabled());

    f.sim.clearReceived();
    edName->clear();
    QTest::keyClicks(edName, QStringLiteral("Quillor"));
    f.click("btnWrite");
    QVERIFY2(f.sim.commands().contains(write), f.sim.commands().join(" | ").constData());
    QTRY_COMPARE_WITH_TIMEOUT(f.sim.param("NAME"), QByteArray("Quillor"), 10000);
    QVERIFY(f.dialogs.errors.isEmpty());

    f.click("btnPort");
    QVERIFY(f.child<QComboBox>("cbModule")->isEnabled());
}

void TestWindowModules::questionCarriesTheConsequence_data() {
    QTest::addColumn<sim::Variant>("variant");
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("box");

    QTest::newRow("adapter") << sim::Variant::Rs232 << "RS-232 adapter" << 19200
                             << "Warring|Change COM PORT setting will be disconnect !";
    QTest::newRow("hm10")
        << sim::Variant::Hm10 << "HM-10" << 9600
        << "Warring|Speed: the new setting applies only after the module is powered off and on "
           "(or restarted by AT+RESET); until then it answers as before. Write it?";
}

// A new speed is asked about; declined, it is not sent.
void TestWindowModules::questionCarriesTheConsequence() {
    QFETCH(sim::Variant, variant);
    QFETCH(QString, module);
    QFETCH(int, speed);
    QFETCH(QString, box);

    WindowFixture f;
    f.sim.plug(variant);
    f.sim.setQuietWindows(150, 30);
    choose(f, module);
    setSpeed(f, speed);
    QVERIFY(f.open());
    f.click("btnRead");
    auto *baud = f.child<QComboBox>("cbBaud");
    baud->setCurrentIndex(baud->findText(QStringLiteral("115200")));
    f.dialogs.answers = {false};
    f.click("btnWrite");
    QCOMPARE(f.dialogs.asked, QStringList{box});
    QCOMPARE(f.sim.speed(), speed);
    QVERIFY(f.dialogs.errors.isEmpty());
}

// A value the module can't take (a 4-digit PIN for an HM-10) is not sent, and the log says why; what it can
// take still goes.
void TestWindowModules::refusedValueIsNotSent() {
    WindowFixture f;
    f.sim.plug(sim::Variant::Hm10);
    f.sim.setQuietWindows(150, 30);
    choose(f, QStringLiteral("HM-10"));
    setSpeed(f, 9600);
    QVERIFY(f.open());
    f.click("btnRead");
    const QByteArray pinBefore = f.sim.param("PIN");
    const qsizetype logStart = f.logSize();
    f.sim.clearReceived();
    auto *edPIN = f.child<QLineEdit>("edPIN");
    edPIN->clear();
    QTest::keyClicks(edPIN, QStringLiteral("1234"));
    auto *edName = f.child<QLineEdit>("edName");
    edName->clear();
    QTest::keyClicks(edName, QStringLiteral("Quillor"));
    f.click("btnWrite");
    QCOMPARE(f.sim.param("PIN"), pinBefore);
    QCOMPARE(f.sim.param("NAME"), QByteArray("Quillor"));
    for (const QByteArray &c : f.sim.commands())
        QVERIFY2(!c.startsWith("AT+PASS"), c.constData());
    QVERIFY2(f.logTexts(logStart).join('\n').contains(QLatin1String("takes a PIN of exactly 6 digits")),
             qPrintable(f.logTexts(logStart).join('\n')));
}

QTEST_MAIN(TestWindowModules)
#include "tst_window_modules.moc"
