// Capture files: their names, the choice of the next free name, what a written line puts on disk, and the
// errors the user sees.

#include "capturefile.h"
#include "errors.h"
#include "filefailures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// The message of the QuillorError that action throws, or nothing when it throws none.
template <typename Action> std::optional<QString> errorOf(Action action) {
    // Catches QuillorError only. Anything else passes through and fails the test, instead of being
    // taken for the expected error.
    try {
        action();
    } catch (const QuillorError &e) {
        return QString::fromStdString(e.what());
    }
    return std::nullopt;
}

// Opened without text mode, so that CR LF is compared byte for byte. An unreadable file yields a
// message that matches no expected content, where an empty result could pass for an empty file.
QByteArray contentsOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read " + path.toLocal8Bit() + ">";
    return file.readAll();
}

QString expectedPath(const QString &folder, const QDate &date, int n) {
    return QDir::toNativeSeparators(QDir(folder).filePath(CaptureFile::fileName(date, n)));
}

} // namespace

class TestCaptureFile : public QObject {
    Q_OBJECT

private slots:
    void fileName_data();
    void fileName();

    void createsNextFreeName_data();
    void createsNextFreeName();

    void writeLineReachesDiskAtOnce();
    void notOpen_data();
    void notOpen();

    void createFailure_data();
    void createFailure();
};

void TestCaptureFile::fileName_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    // The number follows the date directly, without padding or a separator: 20120305 and 1 give
    // 201203051.
    QTest::newRow("first of the day") << QDate(2012, 3, 5) << 1 << "201203051.txt";
    QTest::newRow("two-digit number") << QDate(2012, 3, 5) << 10 << "2012030510.txt";
    QTest::newRow("last number") << QDate(2012, 12, 31) << 100000 << "20121231100000.txt";
}

void TestCaptureFile::fileName() {
    QFETCH(QDate, date);
    QFETCH(int, n);
    QFETCH(QString, expected);

    QCOMPARE(CaptureFile::fileName(date, n), expected);
}

// Names already taken, by number, and what takes them.
enum class Occupant { File, Folder, DanglingLink, LinkToFile };
using Occupants = QList<QPair<int, Occupant>>;
// Declaring the enum is enough: Qt handles a QList and a QPair by itself once their element types
// are known.
Q_DECLARE_METATYPE(Occupant)

void TestCaptureFile::createsNextFreeName_data() {
    QTest::addColumn<Occupants>("occupants");
    QTest::addColumn<int>("expected");

    QTest::newRow("empty folder") << Occupants{} << 1;
    QTest::newRow("1 taken") << Occupants{{1, Occupant::File}} << 2;
    // The lowest free number counts, not the one after the highest taken.
    QTest::newRow("only 2 taken") << Occupants{{2, Occupant::File}} << 1;
    QTest::newRow("folder named like 1") << Occupants{{1, Occupant::Folder}} << 2;
    // QFileInfo::exists follows links and reports a dangling one as absent, so a search relying on
    // it would take this name for free.
    QTest::newRow("dangling link named like 1") << Occupants{{1, Occupant::DanglingLink}} << 2;
    QTest::newRow("link to a file named like 1") << Occupants{{1, Occupant::LinkToFile}} << 2;
    QTest::newRow("1 to 3 taken by all kinds")
        << Occupants{{1, Occupant::File}, {2, Occupant::Folder}, {3, Occupant::DanglingLink}} << 4;
}

void TestCaptureFile::createsNextFreeName() {
    QFETCH(Occupants, occupants);
    QFETCH(int, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Fixed once, so that the occupants and the expected name share a date. Should midnight pass
    // in between, the test is skipped further down.
    const QDate today = QDate::currentDate();
    QStringList linkTargets;
    for (const auto &[n, kind] : occupants) {
        const QString path = dir.filePath(CaptureFile::fileName(today, n));
        const QString target = dir.filePath(QStringLiteral("target%1").arg(n));
        switch (kind) {
        case Occupant::File: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier capture\r\n");
            break;
        }
        case Occupant::Folder:
            QVERIFY(QDir(dir.path()).mkdir(QFileInfo(path).fileName()));
            break;
        // Creates the target, then falls through to make the link. The braces close the file
        // first, so its content is on disk by then.
        case Occupant::LinkToFile: {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier capture\r\n");
        }
            [[fallthrough]];
        case Occupant::DanglingLink:
            QVERIFY(QFile::link(target, path));
            linkTargets << target;
            break;
        }
    }
    // A target that does not exist is noted as such, so that one created through a dangling link
    // shows up as a change, even if it is empty.
    const QMap<QString, QByteArray> targetsBefore = [&] {
        QMap<QString, QByteArray> m;
        for (const QString &t : linkTargets)
            m[t] = QFileInfo::exists(t) ? contentsOf(t) : QByteArray("<none>");
        return m;
    }();

    CaptureFile capture;
    QStringList announced;
    capture.create(dir.path(), [&announced](const QString &path) { announced << path; });
    if (QDate::currentDate() != today)
        QSKIP("The date changed while the capture file was created");

    const QString path = expectedPath(dir.path(), today, expected);
    // One announcement only: numbers tried and found taken are not reported.
    QCOMPARE(announced, QStringList{path});
    QVERIFY(capture.isOpen());
    QCOMPARE(QDir::toNativeSeparators(capture.path()), path);
    const QFileInfo created(path);
    QVERIFY(created.isFile());
    // Checked separately, because isFile follows links and would also accept a link to a file.
    QVERIFY(!created.isSymLink());
    QCOMPARE(created.size(), 0);

    // A link is never followed: whatever it points to is left as it was.
    for (const QString &t : linkTargets)
        QCOMPARE(QFileInfo::exists(t) ? contentsOf(t) : QByteArray("<none>"), targetsBefore.value(t));
    capture.close();
}

void TestCaptureFile::writeLineReachesDiskAtOnce() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CaptureFile capture;
    QString path;
    capture.create(dir.path(), [&path](const QString &p) { path = p; });

    capture.writeLine("HELLO");
    // Read through a second handle while the capture is still open, so a line left in a buffer
    // would be missing here.
    QCOMPARE(contentsOf(path), QByteArray("HELLO\r\n"));
    capture.writeLine(QByteArray());
    // Bytes outside plain text must pass unchanged.
    capture.writeLine(QByteArray("\x01 \xFF", 3));
    // Seven bytes for HELLO and its line end, two for the empty line, five for the last one: 14.
    const QByteArray written("HELLO\r\n\r\n\x01 \xFF\r\n", 14);
    QCOMPARE(contentsOf(path), written);

    capture.close();
    QVERIFY(!capture.isOpen());
    QCOMPARE(contentsOf(path), written);
}

// Using a capture file that is not open is I/O error 103.
void TestCaptureFile::notOpen_data() {
    QTest::addColumn<bool>("openAndClose");
    QTest::addColumn<bool>("write");

    QTest::newRow("close twice") << true << false;
    QTest::newRow("write after close") << true << true;
    QTest::newRow("close never opened") << false << false;
    QTest::newRow("write never opened") << false << true;
}

void TestCaptureFile::notOpen() {
    QFETCH(bool, openAndClose);
    QFETCH(bool, write);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CaptureFile capture;
    if (openAndClose) {
        capture.create(dir.path(), [](const QString &) {});
        capture.close();
    }

    const std::optional<QString> error =
        errorOf([&] { write ? capture.writeLine("late") : capture.close(); });
    QVERIFY(error.has_value());
    // Only the number is checked, so the wording around it may change.
    QVERIFY2(error->contains(QLatin1String("103")), qPrintable(*error));
    QVERIFY(!capture.isOpen());
}

// A file that cannot be created is named to the user before the error is thrown.
void TestCaptureFile::createFailure_data() {
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QString>("expectedText"); // the error text contains it

    QTest::newRow("folder missing") << false << missingFolderErrorText();
    QTest::newRow("access denied") << true << "File access denied";
}

void TestCaptureFile::createFailure() {
    QFETCH(bool, readOnlyFolder);
    QFETCH(QString, expectedText);

    if (readOnlyFolder) {
        // Where permissions do not stop this user from writing, the creation would succeed and the
        // row would prove nothing, so it is skipped with the reason.
        if (const QString why = whyReadOnlyFolderDoesNotBind(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.filePath(QStringLiteral("missing"));
    if (readOnlyFolder) {
        folder = dir.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("readonly")));
        // Reading and entering stay allowed and only writing is missing, so the folder can be
        // searched but no file created in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }
    // Declared after dir and so run before its destructor: the folder is writable again when the
    // temporary directory is removed, also when a check fails and returns early.
    const auto restore = qScopeGuard([&] {
        if (readOnlyFolder)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    const QDate today = QDate::currentDate();
    CaptureFile capture;
    QStringList announced;
    const std::optional<QString> error =
        errorOf([&] { capture.create(folder, [&announced](const QString &p) { announced << p; }); });
    if (QDate::currentDate() != today)
        QSKIP("The date changed while the capture file was created");

    QVERIFY(error.has_value());
    // The text for denied access must match in full; for the missing folder it is enough that the
    // message contains it.
    if (readOnlyFolder)
        QCOMPARE(*error, expectedText);
    else
        QVERIFY2(error->contains(expectedText), qPrintable(*error));
    // Named once and with number 1: a failure other than a taken name must not lead on to further
    // numbers.
    QCOMPARE(announced, QStringList{expectedPath(folder, today, 1)});
    QVERIFY(!capture.isOpen());
}

QTEST_GUILESS_MAIN(TestCaptureFile)
#include "tst_capturefile.moc"
