// The window reads well with whatever fonts the desktop has: no text cut off, no control over another, a tab
// order that follows reading order and a name for every control. Run offscreen and under a real X server at
// 96 dpi and at scale factor 2; each run leaves a screenshot next to the test (QUILLOR_SCREENSHOT names it).

#include "windowfixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QGroupBox>
#include <QScreen>
#include <QTabWidget>

class TestWindowLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyTextFits();
    void noControlCoversAnother();
    void tabOrderFollowsReadingOrder();
    void everyControlHasAName_data();
    void everyControlHasAName();
    void screenshot();

private:
    std::unique_ptr<WindowFixture> f;
};

namespace {

bool isTextControl(const QWidget *w) {
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLabel *>(w);
}

// The controls placed by hand (not by a layout), by parent.
QList<QWidget *> placedControls(QWidget *window) {
    QList<QWidget *> out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->objectName().isEmpty() || !w->parentWidget() || w->parentWidget()->layout() || !w->isVisible())
            continue;
        out << w;
    }
    return out;
}

// The window's controls with text that it places by hand, and its other such controls: what the checks
// below must at least have looked at, or they would pass on a window with nothing on it.
const QStringList kTextControls = {
    "btnPort", "btnRead",     "btnWrite",     "CheckBox1", "chkAuto",        "chkDetect",
    "chkDIP",  "chkDiscover", "chkReconnect", "chkFlow",   "btnLoadProfile", "btnSaveProfile",
    "Label1",  "Label2",      "Label3",       "Label4",    "Label5",         "Label6",
    "Label7",  "Label8",      "Label9",       "Label10",   "Label11"};
const QStringList kOtherControls = {
    "GroupBox1", "GroupBox2", "GroupBox3", "PageControl1", "StatusBar1", "cbPort", "ComboBox1", "ComboBox2",
    "ComboBox3", "edName",    "edAddress", "edPIN",        "cbRole",     "cbBaud", "cbParity",  "cbStop"};

// The names of expected that none of controls has, space-separated.
QString missingFrom(const QList<QWidget *> &controls, const QStringList &expected) {
    QStringList have;
    for (const QWidget *w : controls)
        have << w->objectName();
    QStringList missing;
    for (const QString &name : expected) {
        if (!have.contains(name))
            missing << name;
    }
    return missing.join(QLatin1Char(' '));
}

} // namespace

void TestWindowLayout::initTestCase() {
    f = std::make_unique<WindowFixture>();
    QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
    qInfo("font: %s, scale: %g", qPrintable(QFontInfo(f->window->font()).family()),
          f->window->devicePixelRatioF());
}

void TestWindowLayout::everyTextFits() {
    QList<QWidget *> texts;
    for (QWidget *w : placedControls(f->window.get())) {
        if (isTextControl(w))
            texts << w;
    }
    const QString missing = missingFrom(texts, kTextControls);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not looked at: ") + missing));
    for (QWidget *w : std::as_const(texts)) {
        const QSize hint = w->sizeHint();
        QVERIFY2(hint.width() <= w->width() && hint.height() <= w->height(),
                 qPrintable(QStringLiteral("%1 is %2x%3, its text needs %4x%5")
                                .arg(w->objectName())
                                .arg(w->width())
                                .arg(w->height())
                                .arg(hint.width())
                                .arg(hint.height())));
        QVERIFY2(w->parentWidget()->rect().contains(w->geometry()),
                 qPrintable(w->objectName() + QStringLiteral(" reaches outside its parent")));
    }
}

void TestWindowLayout::noControlCoversAnother() {
    // A text control's bounds may reach under its neighbour where its text leaves that part empty (the
    // window's own layout has "Discover" reach under "Reconnect"); what it draws may not.
    const auto drawn = [](QWidget *w) {
        return isTextControl(w) ? QRect(w->pos(), w->sizeHint().boundedTo(w->size())) : w->geometry();
    };
    const QList<QWidget *> controls = placedControls(f->window.get());
    const QString missing = missingFrom(controls, kTextControls + kOtherControls);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not looked at: ") + missing));
    for (QWidget *a : controls) {
        for (QWidget *b : controls) {
            if (a >= b || a->parentWidget() != b->parentWidget())
                continue;
            QVERIFY2(!drawn(a).intersects(drawn(b)),
                     qPrintable(a->objectName() + QStringLiteral(" overlaps ") + b->objectName()));
        }
    }
}

void TestWindowLayout::tabOrderFollowsReadingOrder() {
    const QStringList expected = {
        "cbPort",   "ComboBox1",      "CheckBox1",      "ComboBox3", "ComboBox2", "btnPort",   "btnRead",
        "btnWrite", "PageControl1",   "edName",         "chkAuto",   "edAddress", "chkDetect", "edPIN",
        "chkDIP",   "chkDiscover",    "chkReconnect",   "cbRole",    "cbBaud",    "cbParity",  "cbStop",
        "chkFlow",  "btnLoadProfile", "btnSaveProfile", "memLog"};
    // Press Tab from the first control and note where the focus goes. The parameter buttons take their turn
    // once enabled.
    f->window->EnableParamButtons(true);
    f->window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));
    QWidget *start = f->child<QWidget>("cbPort");
    start->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(start->hasFocus());
    QStringList order;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QWidget *named = QApplication::focusWidget();
        // Inner parts (the editable port box's line edit, the tab bar) stand for the control they belong to.
        while (named && !expected.contains(named->objectName()))
            named = named->parentWidget();
        order << (named ? named->objectName() : QStringLiteral("?"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    f->window->EnableParamButtons(false);
    QCOMPARE(order.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
}

void TestWindowLayout::everyControlHasAName_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("cbPort") << "cbPort"
                            << "Port";
    QTest::newRow("ComboBox3") << "ComboBox3"
                               << "Speed";
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "Parity Check";
    QTest::newRow("ComboBox2") << "ComboBox2"
                               << "Stop Bit";
    QTest::newRow("edName") << "edName"
                            << "Name";
    QTest::newRow("edAddress") << "edAddress"
                               << "Address";
    QTest::newRow("edPIN") << "edPIN"
                           << "PIN";
    QTest::newRow("cbRole") << "cbRole"
                            << "ROLE";
    QTest::newRow("cbBaud") << "cbBaud"
                            << "Speed";
    QTest::newRow("cbParity") << "cbParity"
                              << "Parity Check";
    QTest::newRow("cbStop") << "cbStop"
                            << "Stop Bit";
    QTest::newRow("memLog") << "memLog"
                            << "System Log";
}

void TestWindowLayout::everyControlHasAName() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QCOMPARE(f->child<QWidget>(qPrintable(control))->accessibleName(), name);
}

void TestWindowLayout::screenshot() {
    const QString path = qEnvironmentVariable("QUILLOR_SCREENSHOT",
                                              QDir::temp().filePath(QStringLiteral("quillor-window.png")));
    QVERIFY(f->window->grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(TestWindowLayout)
#include "tst_window_layout.moc"
