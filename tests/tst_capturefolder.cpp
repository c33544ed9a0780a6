// Where capture files land: the folder chosen for each kind of copy (installed, in a build tree, in a folder
// of the user's own) and whoever runs it, and the real window against the simulated adapter capturing into
// the documents folder. What depends on a permission needs a user for whom permissions bind: the test runner
// starts this program through tests/as-unprivileged (as nobody when it runs as root), and once more as root
// for root's own cases alone (tst_capturefolder_root).

#include "windowfixture.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

const QByteArray kPeer = "00:12:6F:AB:CD:EF";

bool isRoot() {
    return ::geteuid() == 0;
}

const char *const kPermissionsDontBind =
    "permissions don't bind root: tests/as-unprivileged runs this as nobody (CTest: tst_capturefolder)";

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

// Takes the write permission of folder from its owner for the life of the object.
class ReadOnly {
public:
    explicit ReadOnly(const QString &folder) : m_folder(folder) {
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~ReadOnly() {
        QFile::setPermissions(m_folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
    QString m_folder;
};

QString todays(int n) {
    return CaptureFile::fileName(QDate::currentDate(), n);
}

// The window as the installed program makes it: its folder is /usr/bin.
CaptureFolder installedCopy() {
    return CaptureFolder::forProgramIn(QStringLiteral("/usr/bin"), CaptureFolder::systemFolders());
}

enum class Runner { Root, User };

struct Case {
    const char *name;
    Runner who;
    const char *program; // the program's folder; empty: a fresh folder of the runner's own
    bool writable;       // whether the runner may write that fresh folder
    bool installFolder;  // whether that fresh folder is the bin folder of the build's install prefix
    bool toDocuments;    // where captures go: <documents>/Quillor, else beside the program
};

const Case kCases[] = {
    // As root, for whom /usr/bin is writable: an uninstall would leave the captures there.
    {"installed copy, as root", Runner::Root, "/usr/bin", true, false, true},
    {"build tree, as root", Runner::Root, "", true, false, false},
    {"installed copy, as a user", Runner::User, "/usr/bin", true, false, true},
    // An install prefix of the user's own, such as ~/.local: its bin folder is writable, yet the program
    // there
    // is an installed copy.
    {"installed into a prefix the user may write", Runner::User, "", true, true, true},
    {"build tree, as a user", Runner::User, "", true, false, false},
    {"a folder of the user's own they may not write", Runner::User, "", false, false, true},
};

} // namespace

class TestCaptureFolder : public QObject {
    Q_OBJECT
private slots:
    void whereCapturesGo_data();
    void whereCapturesGo() { checkCase(); }
    void whereCapturesGoForRoot_data();
    void whereCapturesGoForRoot() { checkCase(); }
    void preferredFolderWhenWritable();
    void documentsFolderOtherwise_data();
    void documentsFolderOtherwise();
    void documentsFolderCannotBeMade();

private:
    static void addCases(Runner who);
    static void checkCase();
};

void TestCaptureFolder::addCases(Runner who) {
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("installFolder");
    QTest::addColumn<bool>("toDocuments");
    for (const Case &c : kCases) {
        if (c.who == who)
            QTest::newRow(c.name) << QString::fromLatin1(c.program) << c.writable << c.installFolder
                                  << c.toDocuments;
    }
}

void TestCaptureFolder::checkCase() {
    QFETCH(QString, program);
    QFETCH(bool, writable);
    QFETCH(bool, installFolder);
    QFETCH(bool, toDocuments);
    QTemporaryDir home, own;
    const HomeAt homeAt(home.path());
    std::optional<ReadOnly> readOnly;
    if (!writable)
        readOnly.emplace(own.path());
    const QString programFolder = program.isEmpty() ? own.path() : program;
    QStringList system = CaptureFolder::systemFolders();
    if (installFolder)
        system << own.path();

    const QString documents = home.filePath(QStringLiteral("Documents/Quillor"));
    QCOMPARE(CaptureFolder::forProgramIn(programFolder, system).forNewFile(),
             toDocuments ? documents : programFolder);
    // Made when a capture goes there, and only then.
    QCOMPARE(QFileInfo(documents).isDir(), toDocuments);
}

void TestCaptureFolder::whereCapturesGo_data() {
    if (isRoot())
        QSKIP(kPermissionsDontBind);
    addCases(Runner::User);
}

void TestCaptureFolder::whereCapturesGoForRoot_data() {
    if (!isRoot())
        QSKIP("root's cases need root (CTest: tst_capturefolder_root)");
    addCases(Runner::Root);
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

    WindowFixture f(Timings::fast(), installedCopy());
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
    QVERIFY(!QFileInfo::exists(QDir(QStringLiteral("/usr/bin")).filePath(todays(1))));
}

// A home the user may not write: the one error box names the file it could not make, and every line still
// stands in the log.
void TestCaptureFolder::documentsFolderCannotBeMade() {
    if (isRoot())
        QSKIP(kPermissionsDontBind);
    QTemporaryDir home;
    const HomeAt homeAt(home.path());
    const ReadOnly readOnly(home.path());

    WindowFixture f(Timings::fast(), installedCopy());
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
