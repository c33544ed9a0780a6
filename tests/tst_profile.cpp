// The profile file: its validator, its round trip and its permissions.

#include "owneronly.h"
#include "profile.h"
#include "profilecases.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class TestProfile : public QObject {
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void everyKeyRoundTrips();
    void missingKeysStayMissing();
    void addressIsIgnored();
    void pinFileIsOwnerOnly_data();
    void pinFileIsOwnerOnly();
    void unreadableFiles();
};

void TestProfile::refused_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("key");
    for (const BadProfile &p : badProfiles())
        QTest::newRow(p.rule) << p.json << p.key;
}

void TestProfile::refused() {
    QFETCH(QByteArray, json);
    QFETCH(QString, key);
    try {
        Profile::fromJson(json);
        QFAIL("accepted");
    } catch (const ProfileError &e) {
        QCOMPARE(e.key(), key);
        QVERIFY(!e.reason().isEmpty());
        if (!key.isEmpty())
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QLatin1Char('"') + key + QLatin1Char('"')),
                     e.what());
    }
}

void TestProfile::everyKeyRoundTrips() {
    const QByteArray json = R"({"format": "quillor-profile", "version": 1, "auto": true, "detect": false,
        "dip": true, "reconnect": false, "discover": true, "name": "BOOK-NOKIA", "pin": "4711", "role": "slave",
        "baud": 921600, "parity": "even", "stop": 2, "flow": true})";
    const Profile p = Profile::fromJson(json);
    QCOMPARE(p.keys().size(), 12);
    QCOMPARE(p.value(Key::Auto).checked, true);
    QCOMPARE(p.value(Key::Detect).checked, false);
    QCOMPARE(p.value(Key::Name).text, QByteArray("BOOK-NOKIA"));
    QCOMPARE(p.value(Key::Pin).text, QByteArray("4711"));
    QCOMPARE(p.value(Key::Role).index, 1);
    QCOMPARE(p.value(Key::Baud).index, 10);
    QCOMPARE(p.value(Key::Parity).index, 2);
    QCOMPARE(p.value(Key::Stop).index, 1);
    QCOMPARE(p.value(Key::Flow).checked, true);
    QCOMPARE(QJsonDocument::fromJson(p.toJson()), QJsonDocument::fromJson(json));
    QCOMPARE(displayValue(Key::Pin, p.value(Key::Pin)), QStringLiteral("****"));
    QCOMPARE(displayValue(Key::Role, p.value(Key::Role)), QStringLiteral("slave"));
    QCOMPARE(displayValue(Key::Baud, p.value(Key::Baud)), QStringLiteral("921600"));
}

void TestProfile::missingKeysStayMissing() {
    const Profile p = Profile::fromJson(R"({"format": "quillor-profile", "version": 1, "name": ""})");
    QCOMPARE(p.keys(), QList<Key>{Key::Name});
    QCOMPARE(p.value(Key::Name).text, QByteArray());
}

void TestProfile::addressIsIgnored() {
    const Profile p = Profile::fromJson(
        R"({"format": "quillor-profile", "version": 1, "address": "00:12:6F:00:AB:01", "stop": 1})");
    QCOMPARE(p.keys(), QList<Key>{Key::Stop});
}

void TestProfile::pinFileIsOwnerOnly_data() {
    QTest::addColumn<bool>("withPin");
    QTest::addColumn<bool>("replacing");
    QTest::newRow("new file with a PIN") << true << false;
    QTest::newRow("replacing a readable file with a PIN") << true << true;
    QTest::newRow("no PIN") << false << false;
}

void TestProfile::pinFileIsOwnerOnly() {
    QFETCH(bool, withPin);
    QFETCH(bool, replacing);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cab.json"));
    if (replacing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    Profile p;
    p.set(Key::Name, ControlValue{false, "CAB-17", -1});
    if (withPin)
        p.set(Key::Pin, ControlValue{false, "4711", -1});
    p.save(path);
    if (withPin)
        QCOMPARE(othersMayAccess(path), QString());
    const Profile back = Profile::load(path);
    QCOMPARE(back.keys(), p.keys());
    QCOMPARE(back.value(Key::Pin).text, p.value(Key::Pin).text);
}

void TestProfile::unreadableFiles() {
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(ProfileError, Profile::load(dir.filePath(QStringLiteral("missing.json"))));
    QVERIFY_THROWS_EXCEPTION(ProfileError, Profile::load(QStringLiteral("/dev/zero")));
    // A profile the validator refuses is not written either.
    Profile p;
    p.set(Key::Name, ControlValue{false, "CAB-\xe9", -1});
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    QVERIFY_THROWS_EXCEPTION(ProfileError, p.save(path));
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
