// Where capture files land when the program's own folder may not be written: run for real as a user for whom
// permissions bind (the test runner starts it as an unprivileged user, from a folder that user can't write,
// as an installed program is in /usr/bin), with the real window against the simulated adapter.

#include "windowfixture.h"

#include <QDir>
#include <QFile>

namespace {

const QByteArray kPeer = "00:12:6F:AB:CD:EF";

// Points the user's home at folder for the life of the object, so the documents folder is <folder>/Documents
// (no XDG user-dirs configuration there).
class HomeAt {
public:
    explicit HomeAt(const QString &folder) : m_saved(qgetenv("HOME")) {
        qputenv("HOME", QFile::encodeName(folder));
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~HomeAt() { qputenv("HOME", m_saved); }

private:
    QByteArray m_saved;
};

QString todays(int n) {
    return CaptureFile::fileName(QDate::currentDate(), n);
}

} // namespace

class TestCaptureFolder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void preferredFolderWhenWritable();
    void documentsFolderOtherwise_data();
    void documentsFolderOtherwise();
    void documentsFolderCannotBeMade();
};

void TestCaptureFolder::initTestCase() {
    if (CaptureFolder::mayCreateFilesIn(QCoreApplication::applicationDirPath()))
        QSKIP("the program's folder is writable for this user: run this test through tests/as-unprivileged");
}

void TestCaptureFolder::preferredFolderWhenWritable() {
    QTemporaryDir own, home;
    const HomeAt homeAt(home.path());
    const CaptureFolder folder(own.path(), QDir(home.path()).filePath(QStringLiteral("Documents/Quillor")));
    QCOMPARE(folder.forNewFile(), own.path());
    QVERIFY2(!QFileInfo::exists(home.filePath(QStringLiteral("Documents"))), "the fallback was made unasked");
}

void TestCaptureFolder::documentsFolderOtherwise_data() {
    QTest::addColumn<bool>("documentsExists");
    QTest::addColumn<QStringList>("present"); // files already in Documents/Quillor
    QTest::addColumn<int>("expectedNumber");
    QTest::newRow("first capture makes the folders") << false << QStringList() << 1;
    QTest::newRow("documents folder there") << true << QStringList() << 1;
    QTest::newRow("earlier captures kept") << true << QStringList{todays(1), todays(2)} << 3;
}

void TestCaptureFolder::documentsFolderOtherwise() {
    QFETCH(bool, documentsExists);
    QFETCH(QStringList, present);
    QFETCH(int, expectedNumber);
    QTemporaryDir home;
    const HomeAt homeAt(home.path());
    const QString quillorDir = home.filePath(QStringLiteral("Documents/Quillor"));
    if (documentsExists)
        QVERIFY(QDir().mkpath(present.isEmpty() ? home.filePath(QStringLiteral("Documents")) : quillorDir));
    for (const QString &name : present) {
        QFile earlier(QDir(quillorDir).filePath(name));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier\r\n");
    }

    WindowFixture f(Timings::fast(), CaptureFolder::forProgram());
    QVERIFY(f.open());
    QVERIFY2(!QFileInfo::exists(quillorDir) || documentsExists, "made before a capture needed it");
    f.sim.remoteConnect(kPeer);
    const QList<QByteArray> lines{"first line", "second line", "third line"};
    f.sim.remoteLines(lines);
    f.sim.remoteDisconnect(kPeer);
    QTRY_COMPARE(f.logTexts().last(), QStringLiteral("Disconnect"));

    const QString expected = QDir(quillorDir).filePath(todays(expectedNumber));
    QVERIFY(f.logTexts().contains(QStringLiteral("Open log file : ") + QDir::toNativeSeparators(expected)));
    QCOMPARE(WindowFixture::fileContent(expected), QByteArray("first line\r\nsecond line\r\nthird line\r\n"));
    QVERIFY2(f.dialogs.errors.isEmpty(), qPrintable(f.dialogs.errors.join(QLatin1Char('\n'))));
    for (const QString &name : present)
        QCOMPARE(WindowFixture::fileContent(QDir(quillorDir).filePath(name)), QByteArray("earlier\r\n"));
    QVERIFY(!QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath(todays(1))));
}

// A home the user may not write: the one error box names the file it could not make, and every line still
// stands in the log.
void TestCaptureFolder::documentsFolderCannotBeMade() {
    QTemporaryDir home;
    const HomeAt homeAt(home.path());
    QVERIFY(QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(home.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });

    WindowFixture f(Timings::fast(), CaptureFolder::forProgram());
    QVERIFY(f.open());
    f.sim.remoteConnect(kPeer);
    f.sim.remoteLines({"kept in the log"});
    f.sim.remoteDisconnect(kPeer);
    QTRY_COMPARE(f.logTexts().last(), QStringLiteral("Disconnect"));
    QCOMPARE(f.dialogs.errors.size(), 1);
    const QString expected = home.filePath(QStringLiteral("Documents/Quillor/") + todays(1));
    QVERIFY(f.logTexts().contains(QStringLiteral("Open log file : ") + QDir::toNativeSeparators(expected)));
    QVERIFY(f.logTexts().contains(QStringLiteral("Write Data : ")));
    QVERIFY(f.window->logText().contains(QStringLiteral("kept in the log")));
}

QTEST_MAIN(TestCaptureFolder)
#include "tst_capturefolder.moc"
