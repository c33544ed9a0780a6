#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>

// The system log's text box: read-only lines on a black background, newest at the bottom.
//
// A fast capture logs tens of thousands of lines a second, far more than a text editor widget can lay out, so
// this view keeps the entries as plain strings and paints only the rows on screen; appending costs a string
// copy, and the screen follows in short batches. Each entry is one row: a line feed or any other control
// character inside it is drawn as its Unicode control picture ("\n" as U+240A) in a dimmer colour, or where
// no installed font has that picture as its short name ("LF") in a small box, and copied back as it was
// logged. The view keeps the newest maxLines entries. Rows are selected with the mouse, or with the arrow,
// page, Home and End keys (Shift extends), and Ctrl+A; Ctrl+C copies them.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr qsizetype maxLines = 100000;
    static constexpr int batchMs = 25;

    explicit LogView(QWidget *parent = nullptr);

    void append(const QString &entry);
    void appendUtf8(QByteArrayView entry); // the entry as UTF-8: what the view keeps
    QString toPlainText() const;
    qsizetype lineCount() const { return m_lines.size(); }
    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The entries, oldest first, packed end to end into blocks of memory: a long capture fills the view with
    // 100,000 short entries, and a separate allocation for each would cost as much again as the text. A block
    // is freed once every entry in it has been dropped.
    class Lines {
    public:
        void push(QByteArrayView entry);
        void popFront();
        QByteArrayView operator[](qsizetype i) const {
            return {m_entries[static_cast<size_t>(i)].data, m_entries[static_cast<size_t>(i)].size};
        }
        qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
        bool empty() const { return m_entries.empty(); }

    private:
        static constexpr qsizetype blockSize = 64 * 1024;
        struct Block {
            std::unique_ptr<char[]> bytes;
            qsizetype capacity = 0;
            qsizetype used = 0;
            qsizetype entries = 0; // still held
        };
        struct Entry {
            const char *data;
            qsizetype size;
        };
        std::deque<Block> m_blocks;
        std::deque<Entry> m_entries;
    };

    void refresh();
    void updateScrollBars();
    int rowHeight() const;
    int visibleRows() const;
    qint64 rowAt(const QPoint &pos) const; // absolute row number
    void moveCursor(qint64 row, bool extend);
    void ensureVisible(qint64 row);
    int textWidth(const QString &entry) const;

    Lines m_lines;        // UTF-8: the log of a long capture fills the ring, at half the room of UTF-16
    qint64 m_dropped = 0; // rows dropped from the top; absolute row = m_dropped + index
    qsizetype m_longest = 0;
    int m_contentWidth = 0;
    qint64 m_anchor = -1; // selection, in absolute rows
    qint64 m_cursor = -1;
    QTimer m_batch;
};
