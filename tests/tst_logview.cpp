// The system log's view: what it keeps, in what order, and what it copies.

#include "logview.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QRawFont>
#include <QScrollBar>
#include <QTest>

class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void keepsEachEntryOnOneRow();
    void drawsControlCharactersVisiblyInAnyFont();
    void keepsTheNewestRows();
    void keepsEntriesOfEverySizeWhole_data();
    void keepsEntriesOfEverySizeWhole();
    void followsTheBottomOnlyWhenThere();
    void copiesTheSelectedRows();
    void selectsAndCopiesWithTheKeyboard();
};

void TestLogView::keepsEachEntryOnOneRow() {
    // A received line after the first begins with the LF of the adapter's CR LF; a NUL or a CR inside an
    // entry does not start a row either.
    const QString controls = QStringLiteral("Receive Message \nOK") + QChar(0) + QStringLiteral("x\ry");
    LogView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.append(QStringLiteral("first"));
    view.append(controls);
    view.append(QString());
    QCOMPARE(view.lineCount(), 3);
    QCOMPARE(view.toPlainText(), QStringLiteral("first\n") + controls + QStringLiteral("\n"));

    // Copying gives the entry as logged.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, view.fontMetrics().height() + 2));
    QCOMPARE(view.selectedText(), controls);
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), controls);

    // The control characters are drawn as their pictures, not as nothing: the row is wider than its text
    // without them.
    QImage withControls(view.viewport()->size(), QImage::Format_RGB32);
    view.viewport()->render(&withControls);
    LogView plain;
    plain.resize(400, 200);
    plain.append(QStringLiteral("first"));
    plain.append(QStringLiteral("Receive Message OKxy"));
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QImage withoutControls(plain.viewport()->size(), QImage::Format_RGB32);
    plain.viewport()->render(&withoutControls);
    const auto inkRight = [](const QImage &image, int row, int height) {
        int right = 0;
        for (int y = row * height; y < (row + 1) * height && y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) > 40 && qBlue(image.pixel(x, y)) < 100)
                    right = qMax(right, x);
        return right;
    };
    const int h = view.fontMetrics().height();
    QVERIFY2(inkRight(withControls, 1, h) > inkRight(withoutControls, 1, h),
             "the control pictures take room on the row");
}

// In a font without the control pictures each control character still shows as a picture of its own: from a
// font that has it, or drawn by the view where no installed font has (a desktop with only the DejaVu fonts);
// never as the font's empty box, which looks the same for every one of them and for any missing character.
void TestLogView::drawsControlCharactersVisiblyInAnyFont() {
    QString family;
    for (const QString &f : QFontDatabase::families()) {
        const QRawFont raw = QRawFont::fromFont(QFont(f)); // the font itself, without fallback
        if (raw.isValid() && !raw.supportsCharacter(QChar(0x240A))) {
            family = f;
            break;
        }
    }
    if (family.isEmpty())
        QSKIP("every installed font has the control pictures");
    const char32_t missing = 0x10FFFD; // a private use character no font has
    const QStringList rows{QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\x1b"),
                           QString::fromUcs4(&missing, 1)};
    LogView view;
    view.setFont(QFont(family, 10));
    view.resize(200, 200);
    for (const QString &row : rows)
        view.append(row);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    view.viewport()->render(&image);
    const int h = view.fontMetrics().height();
    // Row r's pixels, as black or not: the pictures are dimmer than the text, their shapes are compared.
    const auto shape = [&image, h](int r) {
        QImage row = image.copy(0, r * h, image.width(), h).convertToFormat(QImage::Format_Grayscale8);
        for (int y = 0; y < row.height(); ++y)
            for (int x = 0; x < row.width(); ++x)
                row.setPixel(x, y, qGray(row.pixel(x, y)) > 0 ? 0xffffff : 0);
        return row;
    };
    for (int r = 0; r < rows.size() - 1; ++r) {
        const QByteArray what = "row " + QByteArray::number(r);
        QVERIFY2(shape(r) != shape(rows.size() - 1), what + " shows the empty box of a missing character");
        for (int other = r + 1; other < rows.size() - 1; ++other)
            QVERIFY2(shape(r) != shape(other), what + " looks like row " + QByteArray::number(other));
    }

    // Copying still gives the characters themselves.
    view.selectAll();
    QCOMPARE(view.selectedText(), rows.join(QLatin1Char('\n')));
}

void TestLogView::keepsTheNewestRows() {
    LogView view;
    for (qsizetype i = 0; i < LogView::maxLines + 5; ++i)
        view.append(QString::number(i));
    QCOMPARE(view.lineCount(), LogView::maxLines);
    const QString text = view.toPlainText();
    QVERIFY(text.startsWith(QStringLiteral("5\n6\n")));
    QVERIFY(text.endsWith(QString::number(LogView::maxLines + 4)));
}

// Entries are packed end to end into blocks of memory: each must come back whole and in order, whether it is
// empty, fills a block exactly, is larger than any block, or is dropped along with the block it shared.
void TestLogView::keepsEntriesOfEverySizeWhole_data() {
    QTest::addColumn<QList<int>>("sizes"); // repeated in turn
    QTest::addColumn<int>("count");
    QTest::newRow("short, past the ceiling") << QList<int>{1, 80, 7} << int(LogView::maxLines + 1000);
    QTest::newRow("empty among short") << QList<int>{0, 0, 33, 0} << 5000;
    QTest::newRow("a block's size exactly") << QList<int>{64 * 1024, 1, 64 * 1024 - 1} << 40;
    QTest::newRow("larger than a block") << QList<int>{200 * 1024, 5, 70 * 1024} << 30;
}

void TestLogView::keepsEntriesOfEverySizeWhole() {
    QFETCH(QList<int>, sizes);
    QFETCH(int, count);
    // Entry i is its number, then a letter of its own up to its size.
    auto entry = [&sizes](int i) {
        QByteArray text = QByteArray::number(i) + ':';
        const int size = sizes[i % sizes.size()];
        text = text.left(size);
        text.append(size - text.size(), static_cast<char>('a' + i % 26));
        return text;
    };
    LogView view;
    for (int i = 0; i < count; ++i)
        view.appendUtf8(entry(i));
    const int kept = qMin<int>(count, LogView::maxLines);
    QCOMPARE(view.lineCount(), kept);
    const QStringList rows = view.toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(rows.size(), kept);
    for (int r = 0; r < kept; ++r) {
        const int i = count - kept + r;
        if (rows[r] != QString::fromUtf8(entry(i)))
            QFAIL(qPrintable(QStringLiteral("row %1 is not entry %2").arg(r).arg(i)));
    }
}

void TestLogView::followsTheBottomOnlyWhenThere() {
    LogView view;
    view.resize(300, 120);
    view.show();
    for (int i = 0; i < 100; ++i)
        view.append(QString::number(i));
    QScrollBar *bar = view.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(3); // the user scrolled up to read: new lines must not pull the view away
    view.append(QStringLiteral("more"));
    QTRY_VERIFY(bar->maximum() > 0 && view.lineCount() == 101);
    QTest::qWait(2 * LogView::batchMs);
    QCOMPARE(bar->value(), 3);
}

void TestLogView::copiesTheSelectedRows() {
    LogView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const char *row : {"one", "two", "three"})
        view.append(QLatin1String(row));
    QVERIFY(view.selectedText().isEmpty());
    view.selectAll();
    QCOMPARE(view.selectedText(), QStringLiteral("one\ntwo\nthree"));
    // A click selects the row under the mouse.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, view.fontMetrics().height() + 2));
    QCOMPARE(view.selectedText(), QStringLiteral("two"));
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("two"));
}

void TestLogView::selectsAndCopiesWithTheKeyboard() {
    LogView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const char *row : {"one", "two", "three", "four"})
        view.append(QLatin1String(row));
    view.setFocus();
    // Up from nothing selects the row above the last; Shift+Up extends; Home goes to the top.
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClick(&view, Qt::Key_Up);
    QCOMPARE(view.selectedText(), QStringLiteral("three"));
    QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), QStringLiteral("two\nthree"));
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("two\nthree"));
    QTest::keyClick(&view, Qt::Key_Home);
    QCOMPARE(view.selectedText(), QStringLiteral("one"));
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(view.selectedText(), QStringLiteral("one\ntwo\nthree\nfour"));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
