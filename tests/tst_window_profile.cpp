// The window's Load Profile and Save Profile: a round trip through a file, the PIN's choice, refused files.

#include "profilecases.h"
#include "windowfixture.h"

#include <QFile>

namespace {

const QString kPinQuestion =
    QStringLiteral("Save Profile|Include the PIN in the profile? The file will be readable by you only.");

void fillForm(WindowFixture &f) {
    f.child<QCheckBox>("chkAuto")->setChecked(true);
    f.child<QCheckBox>("chkDIP")->setChecked(true);
    f.child<QLineEdit>("edName")->setText(QStringLiteral("CAB-17"));
    f.child<QLineEdit>("edPIN")->setText(QStringLiteral("4711"));
    f.child<QComboBox>("cbRole")->setCurrentIndex(0);
    f.child<QComboBox>("cbBaud")->setCurrentIndex(6);
    f.child<QComboBox>("cbParity")->setCurrentIndex(2);
    f.child<QCheckBox>("chkFlow")->setChecked(true);
}

void clearForm(WindowFixture &f) {
    for (const char *name : {"chkAuto", "chkDetect", "chkDIP", "chkDiscover", "chkReconnect", "chkFlow"})
        f.child<QCheckBox>(name)->setChecked(false);
    for (const char *name : {"edName", "edPIN"})
        f.child<QLineEdit>(name)->clear();
    for (const char *name : {"cbRole", "cbBaud", "cbParity", "cbStop"})
        f.child<QComboBox>(name)->setCurrentIndex(-1);
}

} // namespace

class TestWindowProfile : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void refusedFileChangesNothing();
    void cancelledChooserDoesNothing();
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
    f.dialogs.answers = {withPin};
    f.click("btnSaveProfile");
    QCOMPARE(f.dialogs.errors, QStringList());
    QCOMPARE(f.dialogs.asked, QStringList{kPinQuestion});
    const QByteArray saved = WindowFixture::fileContent(path);
    QCOMPARE(saved.contains("4711"), withPin);
    QVERIFY(!saved.contains("\"stop\"")); // a list without a selection stays out
    if (withPin)
        QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);

    clearForm(f);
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
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad.json);
        file.close();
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
    f.dialogs.errors.clear();
    f.dialogs.fileNames = {f.captureDir.filePath(QStringLiteral("refused.json"))};
    f.click("btnSaveProfile");
    QCOMPARE(f.dialogs.errors.size(), 1);
    QVERIFY(f.dialogs.errors[0].contains(QStringLiteral("\"name\"")));
    QVERIFY(!QFile::exists(f.captureDir.filePath(QStringLiteral("refused.json"))));
}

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

QTEST_MAIN(TestWindowProfile)
#include "tst_window_profile.moc"
