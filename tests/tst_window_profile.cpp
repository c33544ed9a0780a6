// The window's Load Profile and Save Profile: a round trip through a file, the PIN's choice, refused files.

#include "profile.h"
#include "profilecases.h"
#include "windowfixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Compared whole with the single entry in f.dialogs.asked, so the title, the bar and the text must
// all match what the window asks, character for character.
const QString kPinQuestion =
    QStringLiteral("Save Profile|Include the PIN in the profile? The file will be readable by you only.");

// As the user fills it: what is clicked, typed or picked counts as known to a write and to Save Profile.
void tick(WindowFixture &f, const char *name, bool on) {
    auto *check = f.child<QCheckBox>(name);
    // click() toggles and emits clicked() as a mouse would, while setChecked() emits only
    // toggled(). A box already in the wanted state is left alone, since a click would flip it.
    if (check->isChecked() != on)
        check->click();
}

void type(WindowFixture &f, const char *name, const QString &text) {
    auto *edit = f.child<QLineEdit>(name);
    // The keys go in at the cursor, so old text would stay in front of them. keyClicks() goes
    // through the validator and emits textEdited(), which setText() doesn't.
    edit->clear();
    QTest::keyClicks(edit, text);
}

void pick(WindowFixture &f, const char *name, int index) {
    auto *list = f.child<QComboBox>(name);
    list->setCurrentIndex(index);
    // setCurrentIndex() emits only currentIndexChanged(). Qt keeps activated() for a choice made
    // by the user, so it is emitted by hand here.
    emit list->activated(index);
}

// Leaves cbStop and chkDetect untouched; roundTrip relies on both being absent from what was
// filled.
void fillForm(WindowFixture &f) {
    tick(f, "chkAuto", true);
    tick(f, "chkDIP", true);
    type(f, "edName", QStringLiteral("CAB-17"));
    type(f, "edPIN", QStringLiteral("4711"));
    pick(f, "cbRole", 0);
    // Item 6 is the one roundTrip reads back as "57600".
    pick(f, "cbBaud", 6);
    pick(f, "cbParity", 2);
    tick(f, "chkFlow", true);
}

// Uses the plain setters, unlike fillForm, so no user signal such as clicked() or textEdited()
// goes out. Index -1 means no selection.
void clearForm(WindowFixture &f) {
    for (const char *name : {"chkAuto", "chkDetect", "chkDIP", "chkDiscover", "chkReconnect", "chkFlow"})
        f.child<QCheckBox>(name)->setChecked(false);
    for (const char *name : {"edName", "edPIN"})
        f.child<QLineEdit>(name)->clear();
    for (const char *name : {"cbRole", "cbBaud", "cbParity", "cbStop"})
        f.child<QComboBox>(name)->setCurrentIndex(-1);
}

} // namespace

// Qt Test feeds each test the rows of the slot with the same name plus _data. Every test, and
// every row of one, builds its own WindowFixture, so no form or dialog state carries over.
class TestWindowProfile : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void refusedFileChangesNothing();
    void cancelledChooserDoesNothing();
    void saveKeepsOnlyWhatIsKnown_data();
    void saveKeepsOnlyWhatIsKnown();
};

void TestWindowProfile::roundTrip_data() {
    QTest::addColumn<bool>("withPin");
    QTest::newRow("without the PIN") << false;
    QTest::newRow("with the PIN") << true;
}

void TestWindowProfile::roundTrip() {
    QFETCH(bool, withPin);
    WindowFixture f;
    fillForm(f);
    const QString path = f.captureDir.filePath(QStringLiteral("cab.json"));
    f.dialogs.fileNames = {path};
    // The one answer is for the PIN question; it has to be in place before the click, which runs
    // the whole save.
    f.dialogs.answers = {withPin};
    f.click("btnSaveProfile");
    QCOMPARE(f.dialogs.errors, QStringList());
    QCOMPARE(f.dialogs.asked, QStringList{kPinQuestion});
    const QByteArray saved = WindowFixture::fileContent(path);
    // A plain byte search works because no other value from fillForm contains 4711: the name is
    // CAB-17 and the baud rate 57600.
    QCOMPARE(saved.contains("4711"), withPin);
    QVERIFY(!saved.contains("\"stop\"")); // a list without a selection stays out
    if (withPin)
        QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);

    clearForm(f);
    // Values that differ from the filled form show what loading touches: 0000 must survive a
    // profile without a PIN and give way to 4711 with one.
    f.child<QLineEdit>("edPIN")->setText(QStringLiteral("0000"));
    f.child<QComboBox>("cbStop")->setCurrentIndex(1);
    f.dialogs.fileNames = {path};
    f.click("btnLoadProfile");
    QCOMPARE(f.dialogs.errors, QStringList());
    QVERIFY(f.child<QCheckBox>("chkAuto")->isChecked());
    QVERIFY(f.child<QCheckBox>("chkDIP")->isChecked());
    QVERIFY(!f.child<QCheckBox>("chkDetect")->isChecked());
    QVERIFY(f.child<QCheckBox>("chkFlow")->isChecked());
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("CAB-17"));
    QCOMPARE(f.child<QLineEdit>("edPIN")->text(), withPin ? QStringLiteral("4711") : QStringLiteral("0000"));
    QCOMPARE(f.child<QComboBox>("cbRole")->currentIndex(), 0);
    QCOMPARE(f.child<QComboBox>("cbBaud")->currentText(), QStringLiteral("57600"));
    QCOMPARE(f.child<QComboBox>("cbParity")->currentIndex(), 2);
    QCOMPARE(f.child<QComboBox>("cbStop")->currentIndex(), 1); // not in the profile: as it was
    // Loading writes nothing to the adapter.
    QCOMPARE(f.sim.received(), QByteArray());
}

void TestWindowProfile::refusedFileChangesNothing() {
    WindowFixture f;
    fillForm(f);
    const QString path = f.captureDir.filePath(QStringLiteral("bad.json"));
    for (const BadProfile &bad : badProfiles()) {
        QFile file(path);
        // Truncate matters because all cases share one path: the tail of a longer earlier case
        // would otherwise remain after a shorter one.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad.json);
        // Closing flushes the buffered bytes, so the window reads the complete case.
        file.close();
        // Emptied for each case, so the size of 1 below counts this file's error alone.
        f.dialogs.errors.clear();
        f.dialogs.fileNames = {path};
        f.click("btnLoadProfile");
        QCOMPARE(f.dialogs.errors.size(), 1);
        QVERIFY2(f.dialogs.errors[0].contains(bad.key), bad.rule);
        QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("CAB-17"));
        QVERIFY(f.child<QCheckBox>("chkAuto")->isChecked());
    }
    // A name the validator refuses is not saved either.
    f.child<QLineEdit>("edName")->setText(QStringLiteral("CAB-\u00e9"));
    // setText() above bypasses the field's validator, which is how the refused name gets into the
    // form at all.
    f.dialogs.errors.clear();
    f.dialogs.fileNames = {f.captureDir.filePath(QStringLiteral("refused.json"))};
    f.click("btnSaveProfile");
    QCOMPARE(f.dialogs.errors.size(), 1);
    QVERIFY(f.dialogs.errors[0].contains(QStringLiteral("\"name\"")));
    QVERIFY(!QFile::exists(f.captureDir.filePath(QStringLiteral("refused.json"))));
}

// No file name is scripted, which stands for a cancelled chooser. The form holds a PIN, yet
// nothing is asked: the question comes only after a file is chosen.
void TestWindowProfile::cancelledChooserDoesNothing() {
    WindowFixture f;
    fillForm(f);
    f.click("btnSaveProfile");
    f.click("btnLoadProfile");
    QCOMPARE(f.dialogs.files, QStringList({"Save Profile", "Load Profile"}));
    QCOMPARE(f.dialogs.asked, QStringList());
    QCOMPARE(f.dialogs.errors, QStringList());
    QCOMPARE(f.child<QLineEdit>("edName")->text(), QStringLiteral("CAB-17"));
}

void TestWindowProfile::saveKeepsOnlyWhatIsKnown_data() {
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QStringList>("saved"); // the parameters in the file; none: no file
    QTest::newRow("nothing known") << "" << QStringList();
    QTest::newRow("only a typed name") << "name" << QStringList{"name"};
    QStringList read;
    // Taken from the vocabulary, so a writable parameter added there is expected here as well. The
    // PIN is left out because its query fails in this row.
    for (const Parameter &p : kVocabulary) {
        if (isWritable(p.key) && p.key != Key::Pin)
            read << profileKey(p.key);
    }
    QTest::newRow("a read whose PIN query failed") << "read" << read;
}

// A profile of values nobody knew would blank every adapter it is written to: Save Profile keeps only what a
// read, a profile or the user filled, and says so when that is nothing.
void TestWindowProfile::saveKeepsOnlyWhatIsKnown() {
    QFETCH(QString, fill);
    QFETCH(QStringList, saved);
    WindowFixture f;
    if (fill == "name") {
        type(f, "edName", QStringLiteral("Typed"));
    } else if (fill == "read") {
        QVERIFY(f.open());
        // Set after the port is open, so opening it meets no fault and only the read's PIN query
        // fails.
        f.sim.setFault(sim::Fault::Error, "PIN");
        f.click("btnRead");
    }
    const QString path = f.captureDir.filePath(QStringLiteral("known.json"));
    f.dialogs.fileNames = {path};
    f.click("btnSaveProfile");
    QCOMPARE(f.dialogs.errors, QStringList());
    QCOMPARE(f.dialogs.asked, QStringList()); // no PIN known: no question about it
    if (saved.isEmpty()) {
        // The chooser isn't even opened, although a file name is ready for it.
        QCOMPARE(f.dialogs.files, QStringList());
        QVERIFY(f.logTexts().contains(
            QStringLiteral("Nothing to save: read the parameters, load a profile or fill the form first")));
        QVERIFY(!QFile::exists(path));
        return;
    }
    // The file also carries format and version, which are not parameters. For the typed name the
    // keys are format, name and version, leaving just name.
    QStringList keys = QJsonDocument::fromJson(WindowFixture::fileContent(path)).object().keys();
    keys.removeAll(QStringLiteral("format"));
    keys.removeAll(QStringLiteral("version"));
    // QJsonObject::keys() comes sorted, while the expected list is in vocabulary order, so it is
    // sorted before comparing.
    std::sort(saved.begin(), saved.end());
    QCOMPARE(keys, saved);
}

QTEST_MAIN(TestWindowProfile)
#include "tst_window_profile.moc"
