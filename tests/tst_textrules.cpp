// The small text rules of the window: which received bytes are shown, how times are written, the port panel's
// status text and which device a port number opens.

#include "commandlink.h"
#include "filterprintable.h"
#include "portmap.h"
#include "portstatus.h"
#include "timestamp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// Checks small value-in, value-out functions with tables: a slot ending in _data fills rows, and
// Qt Test runs the slot of the same name once per row, where QFETCH reads the columns by name. The
// functions need no window, so the program runs without a GUI. Two tests depend on their
// surroundings: one reads the clock and one builds a temporary folder and changes the current
// directory. Parity and StopBits are declared as meta types so that a table column can hold them.
Q_DECLARE_METATYPE(Parity)
Q_DECLARE_METATYPE(StopBits)

class TestTextRules : public QObject {
    Q_OBJECT

private slots:
    void filterPrintable_data();
    void filterPrintable();

    void replyCompletion_data();
    void replyCompletion();

    void timestampFormat_data();
    void timestampFormat();
    void timestampSeparatorsFromLocale_data();
    void timestampSeparatorsFromLocale();
    void timestampNow();

    void portStatusText_data();
    void portStatusText();

    void devicePath_data();
    void devicePath();
};

void TestTextRules::filterPrintable_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");

    // Both ends of the range are hit from either side: 0x1F is dropped, 0x20 and 0x7F stay, 0x80
    // and 0xFF are dropped, so seven bytes become four.
    QTest::newRow("edges of the kept range")
        << QByteArray("\x1F\x20\x41\x7E\x7F\x80\xFF") << QByteArray("\x20\x41\x7E\x7F");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("CR and LF dropped") << QByteArray("\nAB\r\nC\r") << QByteArray("ABC");
    QTest::newRow("nothing printable") << QByteArray("\x01\x09\x1B\xA0", 4) << QByteArray();
    // The length is given because a QByteArray built from a plain C string stops at the first NUL;
    // without the 3 the input would be just "A" and the row would test nothing.
    QTest::newRow("NUL dropped") << QByteArray("A\0B", 3) << QByteArray("AB");

    QByteArray all;
    QByteArray printable;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end. The expected value gets the 96 bytes 0x20 to 0x7F in ascending order, so the row checks
    // order as well as choice.
    for (int b = 0; b < 256; ++b) {
        all.append(static_cast<char>(b));
        if (b >= 0x20 && b <= 0x7F)
            printable.append(static_cast<char>(b));
    }
    QTest::newRow("all byte values") << all << printable;
}

void TestTextRules::filterPrintable() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);

    QCOMPARE(FilterPrintable(line), expected);
}

void TestTextRules::replyCompletion_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("end"); // -1: the line completes nothing

    // The results are turned into ints so that one column can hold both a ReplyEnd and "nothing".
    // That works as long as no ReplyEnd used here has the value -1.
    const int ok = int(ReplyEnd::Ok), error = int(ReplyEnd::Error), none = -1;
    QTest::newRow("OK") << QByteArray("OK") << ok;
    QTest::newRow("OK after the LF of CR LF") << QByteArray("\nOK") << ok;
    // One blank, five letters, one blank and the NUL make 8 bytes; the explicit length keeps the
    // NUL in the input. Padding around the word must not hide the completion.
    QTest::newRow("ERROR with spaces and a NUL") << QByteArray(" ERROR \0", 8) << error;
    QTest::newRow("echo and OK on one line") << QByteArray("ECHO=N\nOK") << ok;
    QTest::newRow("echo and ERROR on one line") << QByteArray("BAUD=7\nERROR") << error;
    // Text after the line feed counts as a whole: "BOOK-NOKIA" contains OK twice but is not OK, so
    // a search for the letters alone would end the reply too early.
    QTest::newRow("value holding OK") << QByteArray("\nBOOK-NOKIA") << none;
    QTest::newRow("value then value") << QByteArray("NOKIA\nBOOK") << none;
    // Removing the line feed before comparing would join the two pieces into "OK"; this row
    // catches that.
    QTest::newRow("OK cut by a line feed") << QByteArray("O\nK") << none;
    QTest::newRow("value and OK without a line feed") << QByteArray("19200OK") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void TestTextRules::replyCompletion() {
    QFETCH(QByteArray, line);
    QFETCH(int, end);

    const std::optional<ReplyEnd> got = completionOf(line);
    // The optional is dereferenced only when it holds a value; an empty one becomes the table's
    // -1.
    QCOMPARE(got ? int(*got) : -1, end);
}

void TestTextRules::timestampFormat_data() {
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<QString>("timeSeparator");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");

    // Month 3 differs from minute 5 in the first row, so a format that mixed up the two would show
    // 09:03:07 instead of 09:05:07. The single-digit values also check the leading zeros.
    const QDate date(2012, 3, 1);
    QTest::newRow("minutes are not the month")
        << "/"
        << ":" << QDateTime(date, QTime(9, 5, 7)) << "2012/03/01 09:05:07";
    QTest::newRow("afternoon in 24 hours")
        << "/"
        << ":" << QDateTime(date, QTime(13, 0, 0)) << "2012/03/01 13:00:00";
    QTest::newRow("last minute of the day")
        << "/"
        << ":" << QDateTime(date, QTime(23, 59, 59)) << "2012/03/01 23:59:59";
    QTest::newRow("midnight") << "/"
                              << ":" << QDateTime(date, QTime(0, 0, 0)) << "2012/03/01 00:00:00";
    QTest::newRow("noon") << "/"
                          << ":" << QDateTime(date, QTime(12, 0, 0)) << "2012/03/01 12:00:00";
    QTest::newRow("two-digit month and day")
        << "/"
        << ":" << QDateTime(QDate(1999, 12, 31), QTime(18, 30, 45)) << "1999/12/31 18:30:45";
    // This row and the next change one separator from the slash-and-colon rows or both, so a
    // separator fixed in the format or used in the wrong place shows up.
    QTest::newRow("dot date separator") << "."
                                        << ":" << QDateTime(date, QTime(9, 5, 7)) << "2012.03.01 09:05:07";
    QTest::newRow("dot time separator") << "-"
                                        << "." << QDateTime(date, QTime(9, 5, 7)) << "2012-03-01 09.05.07";
}

void TestTextRules::timestampFormat() {
    QFETCH(QString, dateSeparator);
    QFETCH(QString, timeSeparator);
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);

    QCOMPARE(TimestampFormat(dateSeparator, timeSeparator).format(time), expected);
}

void TestTextRules::timestampSeparatorsFromLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<QString>("timeSeparator");

    QTest::newRow("German") << QLocale("de_DE") << "."
                            << ":";
    QTest::newRow("C") << QLocale(QLocale::C) << "/"
                       << ":";
}

void TestTextRules::timestampSeparatorsFromLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, dateSeparator);
    QFETCH(QString, timeSeparator);

    const TimestampFormat format = TimestampFormat::fromLocale(locale);
    QCOMPARE(format.dateSeparator(), dateSeparator);
    QCOMPARE(format.timeSeparator(), timeSeparator);
}

// now() is the local time of the call, to the second, also after the second it last showed has passed.
void TestTextRules::timestampNow() {
    // The pattern below demands slashes and colons, so this also checks the separators of a
    // default-constructed format.
    const TimestampFormat format;
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    QString first;
    QDeadlineTimer deadline(3000);
    for (;;) {
        // The clock is read on both sides of the call because the second may change in between;
        // the shown time must lie within these two readings.
        const QDateTime before = QDateTime::currentDateTime();
        const QString text = format.now();
        const QDateTime after = QDateTime::currentDateTime();

        QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));
        const QDateTime shown = QDateTime::fromString(text, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        // The text has no milliseconds, so the lower bound is cut to its second. With before at
        // 12:00:05.700 the text may read 12:00:05, which parses as 05.000 and would otherwise
        // count as too early.
        QVERIFY2(shown >= before.addMSecs(-before.time().msec()) && shown <= after, qPrintable(text));
        // The loop ends at the first text that differs from the first one, normally within a
        // second. The three-second deadline turns a text that stands still into a failure instead
        // of an endless loop.
        if (first.isEmpty())
            first = text;
        else if (text != first)
            break;
        QVERIFY2(!deadline.hasExpired(), "the shown time did not move on");
    }
}

void TestTextRules::portStatusText_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("speed");
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<StopBits>("stopBits");
    QTest::addColumn<QString>("expected");

    for (int speed : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
        QTest::addRow("COM1 at %d", speed)
            << 1 << speed << Parity::None << StopBits::One << QStringLiteral("COM1 %1 8N1").arg(speed);
    }
    // The last group is eight data bits, the parity letter and the number of stop bits: even
    // parity with two stop bits gives 8E2.
    QTest::newRow("two-digit port, even, two stop bits")
        << 12 << 115200 << Parity::Even << StopBits::Two << "COM12 115200 8E2";
    QTest::newRow("default line") << 5 << 19200 << Parity::None << StopBits::One << "COM5 19200 8N1";
    QTest::newRow("odd parity") << 3 << 9600 << Parity::Odd << StopBits::One << "COM3 9600 8O1";
}

void TestTextRules::portStatusText() {
    QFETCH(int, port);
    QFETCH(int, speed);
    QFETCH(Parity, parity);
    QFETCH(StopBits, stopBits);
    QFETCH(QString, expected);

    LineSettings s;
    s.portNum = port;
    s.baudrate = speed;
    s.parity = parity;
    s.stopbits = stopBits;
    // The leading :: is needed because inside this class the plain name finds the test slot, which
    // takes no arguments.
    QCOMPARE(::portStatusText(s), expected);
}

void TestTextRules::devicePath_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("useMapFolder");
    QTest::addColumn<QString>("expected"); // empty: a path that does not exist

    QTest::newRow("mapped by link") << 3 << true << "/dev/pts/99";
    // Without a link the number counts from one and the device from zero, so port 4 gives ttyS3
    // and port 22 gives ttyS21.
    QTest::newRow("no link in map folder") << 4 << true << "/dev/ttyS3";
    QTest::newRow("first port") << 1 << true << "/dev/ttyS0";
    QTest::newRow("last port") << 22 << true << "/dev/ttyS21";
    QTest::newRow("no map folder") << 3 << false << "/dev/ttyS2";
    // Zero and negative numbers have no device. The result must still be a path, but one that no
    // file has, which is how the test reads an empty expected value.
    QTest::newRow("no selection") << 0 << true << "";
    QTest::newRow("negative") << -1 << true << "";
}

void TestTextRules::devicePath() {
    QFETCH(int, port);
    QFETCH(bool, useMapFolder);
    QFETCH(QString, expected);

    QTemporaryDir mapDir;
    QVERIFY(mapDir.isValid());
    // A symbolic link may point at a target that does not exist, so the test does not depend on a
    // terminal numbered 99. The next check asks for the link itself, since an existence check
    // would follow it.
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/99"), mapDir.filePath(QStringLiteral("COM3"))));
    QVERIFY(QFileInfo(mapDir.filePath(QStringLiteral("COM3"))).isSymLink());

    // Without a map folder the current folder must not be taken for one.
    const QString previousCurrent = QDir::currentPath();
    // Declared after the temporary folder, the guard runs before that folder is destroyed, so the
    // process has left it by the time it is removed. It also runs when a check below returns
    // early.
    const auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(previousCurrent); });
    // The current folder now holds a COM3 link. If an empty map folder were read as a relative
    // path, port 3 would give /dev/pts/99 instead of the expected /dev/ttyS2.
    QVERIFY(QDir::setCurrent(mapDir.path()));
    const QString path = devicePathFor(port, useMapFolder ? mapDir.path() : QString());
    if (expected.isEmpty()) {
        QVERIFY(!path.isEmpty());
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    } else {
        QCOMPARE(path, expected);
    }
}

QTEST_GUILESS_MAIN(TestTextRules)
#include "tst_textrules.moc"
