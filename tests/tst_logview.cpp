// The system log's view: what it keeps, in what order, and what it copies.

#include "logview.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

class TestLogView : public QObject {
    Q_OBJECT
private slots:
    void keepsEntriesInOrderAndSplitsLineFeeds();
    void keepsTheNewestRows();
    void followsTheBottomOnlyWhenThere();
    void copiesTheSelectedRows();
};

void TestLogView::keepsEntriesInOrderAndSplitsLineFeeds() {
    LogView view;
    view.append(QStringLiteral("first"));
    view.append(QStringLiteral("Receive Message \nOK"));
    view.append(QString());
    QCOMPARE(view.lineCount(), 4);
    QCOMPARE(view.toPlainText(), QStringLiteral("first\nReceive Message \nOK\n"));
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

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
