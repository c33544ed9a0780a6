#include "logview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::Text, Qt::yellow);
    viewport()->setPalette(p);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    m_batch.setSingleShot(true);
    m_batch.setInterval(batchMs);
    connect(&m_batch, &QTimer::timeout, this, &LogView::refresh);
}

void LogView::append(const QString &entry) {
    qsizetype start = 0;
    while (true) {
        const qsizetype end = entry.indexOf(QLatin1Char('\n'), start);
        QString row = entry.mid(start, end < 0 ? -1 : end - start);
        if (row.size() > m_longest) {
            // Widths are measured only when a longer row than any before arrives.
            m_longest = row.size();
            m_contentWidth = qMax(m_contentWidth, fontMetrics().horizontalAdvance(row) + 8);
        }
        m_lines.push_back(std::move(row));
        if (end < 0)
            break;
        start = end + 1;
    }
    while (static_cast<qsizetype>(m_lines.size()) > maxLines) {
        m_lines.pop_front();
        ++m_dropped;
    }
    if (!m_batch.isActive())
        m_batch.start();
}

QString LogView::toPlainText() const {
    QString out;
    bool first = true;
    for (const QString &row : m_lines) {
        if (!first)
            out += QLatin1Char('\n');
        out += row;
        first = false;
    }
    return out;
}

QString LogView::selectedText() const {
    if (m_anchor < 0)
        return {};
    const qint64 first = qMax(qMin(m_anchor, m_cursor), m_dropped);
    const qint64 last = qMin(qMax(m_anchor, m_cursor), m_dropped + lineCount() - 1);
    QStringList rows;
    for (qint64 r = first; r <= last; ++r)
        rows << m_lines[static_cast<size_t>(r - m_dropped)];
    return rows.join(QLatin1Char('\n'));
}

void LogView::selectAll() {
    m_anchor = m_dropped;
    m_cursor = m_dropped + lineCount() - 1;
    viewport()->update();
}

void LogView::copy() const {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

int LogView::rowHeight() const {
    return fontMetrics().height();
}

int LogView::visibleRows() const {
    return qMax(1, viewport()->height() / rowHeight());
}

void LogView::refresh() {
    QScrollBar *v = verticalScrollBar();
    const bool followBottom = v->value() >= v->maximum();
    updateScrollBars();
    if (followBottom)
        v->setValue(v->maximum());
    viewport()->update();
}

void LogView::updateScrollBars() {
    const qsizetype rows = lineCount();
    verticalScrollBar()->setRange(0, static_cast<int>(qMax<qsizetype>(0, rows - visibleRows())));
    verticalScrollBar()->setPageStep(visibleRows());
    horizontalScrollBar()->setRange(0, qMax(0, m_contentWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void LogView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    refresh();
}

void LogView::paintEvent(QPaintEvent *) {
    QPainter painter(viewport());
    const int h = rowHeight();
    const int ascent = fontMetrics().ascent();
    const int x = 4 - horizontalScrollBar()->value();
    const qsizetype first = verticalScrollBar()->value();
    const qsizetype count = qMin<qsizetype>(lineCount() - first, visibleRows() + 1);
    const qint64 selFirst = m_anchor < 0 ? -1 : qMin(m_anchor, m_cursor);
    const qint64 selLast = m_anchor < 0 ? -2 : qMax(m_anchor, m_cursor);
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 absolute = m_dropped + first + i;
        const int y = static_cast<int>(i) * h;
        if (absolute >= selFirst && absolute <= selLast) {
            painter.fillRect(QRect(0, y, viewport()->width(), h), palette().color(QPalette::Highlight));
            painter.setPen(palette().color(QPalette::HighlightedText));
        } else {
            painter.setPen(viewport()->palette().color(QPalette::Text));
        }
        painter.drawText(x, y + ascent, m_lines[static_cast<size_t>(first + i)]);
    }
}

qint64 LogView::rowAt(const QPoint &pos) const {
    const qint64 row = verticalScrollBar()->value() + pos.y() / rowHeight();
    return m_dropped + qBound<qint64>(0, row, qMax<qint64>(0, lineCount() - 1));
}

void LogView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || m_lines.empty())
        return;
    m_cursor = rowAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier) || m_anchor < 0)
        m_anchor = m_cursor;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent *event) {
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0)
        return;
    m_cursor = rowAt(event->position().toPoint());
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else
        QAbstractScrollArea::keyPressEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    QAction *copyAction = menu.addAction(QStringLiteral("Copy"), this, &LogView::copy);
    copyAction->setEnabled(m_anchor >= 0);
    menu.addAction(QStringLiteral("Select All"), this, &LogView::selectAll);
    menu.exec(event->globalPos());
}
