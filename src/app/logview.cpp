/*
 * Turns logged entries into a scrolling, selectable list and paints just the rows in view. An
 * entry is copied into the packed store and starts a short timer, whose refresh adjusts the scroll
 * bars and repaints, so a burst costs one screen update. The same routine measures and draws a
 * row, so both agree on widths. Two row numberings meet here: the store and the vertical scroll
 * bar count from the oldest kept entry, while the selection uses absolute numbers that stay with
 * their text as old entries drop out; m_dropped converts between them.
 */
#include "logview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGlyphRun>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <cstring>

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    // The black and yellow go into the viewport's palette alone; paintEvent takes the selection
    // colours from the widget's own palette.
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

namespace {

bool isControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// The Unicode control picture of a control character: U+2400 + code, DEL as U+2421.
QChar controlPicture(QChar c) {
    return QChar(c.unicode() == 0x7f ? 0x2421 : 0x2400 + c.unicode());
}

// The short name of a control character, drawn in a box where no font has its picture.
QString controlName(QChar c) {
    // Indexed by character code, so the caller must pass a character that isControl accepts. DEL
    // (0x7f) lies far past the 32 names and is tested before the lookup.
    static const char *const names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                        "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                        "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                        "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    return QLatin1String(c.unicode() == 0x7f ? "DEL" : names[c.unicode()]);
}

// Whether the font, or a font that Qt falls back to for it, has a glyph for the character; without one the
// character shows as the font's empty box (glyph 0). On a desktop with only the DejaVu fonts, or Tahoma under
// Wine, no font has the control pictures. The answer is kept per font and character.
bool hasGlyph(const QFont &font, QChar c) {
    // Shared by all views and used without a lock, so it belongs to the GUI thread.
    static QHash<QString, bool> known;
    const QString key = font.key() + c;
    const auto it = known.constFind(key);
    if (it != known.constEnd())
        return *it;
    // A text layout applies the same font fallback as drawing does, so its glyph runs show what
    // would really appear. No run at all counts as no glyph.
    QTextLayout layout(QString(c), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    bool found = !runs.isEmpty();
    for (const QGlyphRun &run : runs)
        found = found && !run.glyphIndexes().contains(0);
    known.insert(key, found);
    return found;
}

// The font of the short names: small enough for three letters to stand inside a row's height.
QFont nameFont(const QFont &font) {
    QFont small = font;
    // A font sized in points reports a pixel size of -1, so each kind is scaled in its own unit:
    // 15 pixels become 9, while 6 points would become 3.6 and are raised to 4.
    if (font.pixelSize() > 0)
        small.setPixelSize(qMax(6, font.pixelSize() * 3 / 5));
    else
        small.setPointSizeF(qMax(4.0, font.pointSizeF() * 0.6));
    return small;
}

// Lays out an entry from `left` and returns its width: plain runs in the text colour, each control character
// as its picture in a dimmer one, the font's own where the fonts have it and a small box with its short
// name ("LF") otherwise, so that it is never an empty box. With a painter it also draws the entry, on the
// baseline given.
int layoutEntry(QPainter *painter, const QFont &font, int left, int baseline, const QString &entry,
                const QColor &text = {}) {
    QColor dim = text;
    dim.setAlphaF(0.5);
    const QFontMetrics fm(font);
    int x = left;
    qsizetype start = 0;
    while (start < entry.size()) {
        const QChar c = entry.at(start);
        if (!isControl(c)) {
            // Neighbouring plain characters are measured and drawn as one string, so kerning and
            // shaping inside the run are kept. x advances equally with or without a painter.
            qsizetype end = start;
            while (end < entry.size() && !isControl(entry.at(end)))
                ++end;
            const QString run = entry.mid(start, end - start);
            if (painter) {
                painter->setPen(text);
                painter->drawText(x, baseline, run);
            }
            x += fm.horizontalAdvance(run);
            start = end;
            continue;
        }
        const QChar picture = controlPicture(c);
        if (hasGlyph(font, picture)) {
            if (painter) {
                painter->setPen(dim);
                painter->drawText(x, baseline, QString(picture));
            }
            x += fm.horizontalAdvance(picture);
        } else {
            const QString name = controlName(c);
            const QFont small = nameFont(font);
            // The box leaves one pixel free on each side. With ascent 12, descent 3 and a name 10
            // wide it is 14 by 13, and x moves on by 16.
            const QRect box(x + 1, baseline - fm.ascent() + 1,
                            QFontMetrics(small).horizontalAdvance(name) + 4, fm.ascent() + fm.descent() - 2);
            if (painter) {
                painter->setPen(dim);
                // An outline drawn with a pen reaches one pixel past the rectangle's width and
                // height, hence the smaller rectangle.
                painter->drawRect(box.adjusted(0, 0, -1, -1));
                painter->save(); // the font may be the painter's own
                painter->setFont(small);
                painter->drawText(box, Qt::AlignCenter, name);
                painter->restore();
            }
            x += box.width() + 2;
        }
        ++start;
    }
    return x - left;
}

} // namespace

void LogView::Lines::push(QByteArrayView entry) {
    // An entry never spans two blocks. With 65,500 of 65,536 bytes used, a 40-byte entry opens a
    // new block and the last 36 bytes stay unused; an entry larger than blockSize gets a block of
    // exactly its size.
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < entry.size()) {
        Block block;
        block.capacity = qMax(blockSize, entry.size());
        block.bytes = std::make_unique<char[]>(static_cast<size_t>(block.capacity));
        m_blocks.push_back(std::move(block));
    }
    Block &block = m_blocks.back();
    // Entries point straight into the block's heap array, which is never resized or moved, so the
    // pointers hold until popFront frees the block.
    char *at = block.bytes.get() + block.used;
    // An empty view may carry a null pointer, which memcpy must not get even for zero bytes.
    if (!entry.isEmpty())
        std::memcpy(at, entry.data(), static_cast<size_t>(entry.size()));
    block.used += entry.size();
    // Empty entries count too, since popFront takes one off for every entry it drops.
    ++block.entries;
    m_entries.push_back({at, entry.size()});
}

// Must not be called on an empty store.
void LogView::Lines::popFront() {
    // Entries are dropped in the order they came, so the oldest one lies in the first block.
    m_entries.pop_front();
    if (--m_blocks.front().entries == 0)
        m_blocks.pop_front();
}

void LogView::append(const QString &entry) {
    appendUtf8(entry.toUtf8());
}

void LogView::appendUtf8(QByteArrayView entry) {
    if (entry.size() > m_longest) {
        // Widths are measured only when a longer entry than any before arrives.
        m_longest = entry.size();
        // The 8 is a margin of 4 pixels on either side; paintEvent starts its text at 4. The width
        // never shrinks, even when the longest entry is dropped.
        m_contentWidth = qMax(m_contentWidth, textWidth(QString::fromUtf8(entry)) + 8);
    }
    m_lines.push(entry);
    // Each drop raises m_dropped by one, so the entries that remain keep their absolute rows:
    // after entry 100,001 arrives, index 0 is absolute row 1.
    while (m_lines.size() > maxLines) {
        m_lines.popFront();
        ++m_dropped;
    }
    // A running timer is not restarted, otherwise a steady stream of entries would keep putting
    // off the refresh.
    if (!m_batch.isActive())
        m_batch.start();
}

int LogView::textWidth(const QString &entry) const {
    return layoutEntry(nullptr, font(), 0, 0, entry);
}

QString LogView::toPlainText() const {
    QByteArray out;
    // A flag is needed because the first entry may be empty, so an empty `out` doesn't prove that
    // nothing was added.
    bool first = true;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (!first)
            out += '\n';
        out += m_lines[i];
        first = false;
    }
    return QString::fromUtf8(out);
}

QString LogView::selectedText() const {
    if (m_anchor < 0)
        return {};
    // Dropped rows are cut off the selection. With 500 dropped, rows 450 to 510 give 500 to 510;
    // rows 450 to 460 give first 500 and last 460, so the loop doesn't run and the text is empty.
    const qint64 first = qMax(qMin(m_anchor, m_cursor), m_dropped);
    const qint64 last = qMin(qMax(m_anchor, m_cursor), m_dropped + lineCount() - 1);
    QStringList rows;
    for (qint64 r = first; r <= last; ++r)
        rows << QString::fromUtf8(m_lines[r - m_dropped]);
    return rows.join(QLatin1Char('\n'));
}

void LogView::selectAll() {
    m_anchor = m_dropped;
    m_cursor = m_dropped + lineCount() - 1;
    viewport()->update();
}

void LogView::copy() const {
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

int LogView::rowHeight() const {
    return fontMetrics().height();
}

int LogView::visibleRows() const {
    // Counts whole rows only, and at least one so that the page keys still move in a very low
    // view: 100 pixels with rows of 15 give 6.
    return qMax(1, viewport()->height() / rowHeight());
}

void LogView::refresh() {
    QScrollBar *v = verticalScrollBar();
    // Must be read before the range changes. At 90 of 90 the view is at the bottom; once the
    // maximum is 120, the same value would look as if the user had scrolled up.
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
    // One row more than fits whole, for the strip left at the bottom: 6 rows of 15 in 100 pixels
    // leave 10 for part of a seventh.
    const qsizetype count = qMin<qsizetype>(lineCount() - first, visibleRows() + 1);
    const qint64 selFirst = m_anchor < 0 ? -1 : qMin(m_anchor, m_cursor);
    // Without a selection the range runs from -1 to -2, which no row can satisfy.
    const qint64 selLast = m_anchor < 0 ? -2 : qMax(m_anchor, m_cursor);
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 absolute = m_dropped + first + i;
        const int y = static_cast<int>(i) * h;
        const bool selected = absolute >= selFirst && absolute <= selLast;
        if (selected)
            painter.fillRect(QRect(0, y, viewport()->width(), h), palette().color(QPalette::Highlight));
        if (absolute == m_cursor && hasFocus()) {
            painter.setPen(viewport()->palette().color(QPalette::Text));
            painter.drawRect(QRect(0, y, viewport()->width() - 1, h - 1));
        }
        const QColor text = selected ? palette().color(QPalette::HighlightedText)
                                     : viewport()->palette().color(QPalette::Text);
        layoutEntry(&painter, painter.font(), x, y + ascent, QString::fromUtf8(m_lines[first + i]), text);
    }
}

qint64 LogView::rowAt(const QPoint &pos) const {
    const qint64 row = verticalScrollBar()->value() + pos.y() / rowHeight();
    // Clamped because a drag can leave the viewport and a click can land below the last row. With
    // 500 dropped, the scroll bar at 90 and rows of 15, y = 40 gives index 92, absolute row 592.
    return m_dropped + qBound<qint64>(0, row, qMax<qint64>(0, lineCount() - 1));
}

void LogView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || m_lines.empty())
        return;
    m_cursor = rowAt(event->position().toPoint());
    // Shift with a click keeps the anchor, so the selection stretches from there to the clicked
    // row.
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
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Without entries `last` would lie before `first`, and the cursor would land on a row that
    // doesn't exist.
    if (m_lines.empty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const qint64 first = m_dropped;
    const qint64 last = m_dropped + lineCount() - 1;
    // A cursor not yet set, or whose row has been dropped, starts from the newest row: with 100
    // rows and none dropped, the first Up goes to row 98.
    const qint64 at = m_cursor < first ? last : m_cursor;
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Up:
        moveCursor(qMax(first, at - 1), extend);
        break;
    case Qt::Key_Down:
        moveCursor(qMin(last, at + 1), extend);
        break;
    case Qt::Key_PageUp:
        moveCursor(qMax(first, at - visibleRows()), extend);
        break;
    case Qt::Key_PageDown:
        moveCursor(qMin(last, at + visibleRows()), extend);
        break;
    case Qt::Key_Home:
        moveCursor(first, extend);
        break;
    case Qt::Key_End:
        moveCursor(last, extend);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    // The cursor row's outline is drawn only while the view has focus, so gaining or losing it
    // needs a repaint.
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::moveCursor(qint64 row, bool extend) {
    // A plain move takes the anchor along, which leaves exactly one row selected.
    if (!extend || m_anchor < 0)
        m_anchor = row;
    m_cursor = row;
    ensureVisible(row);
    viewport()->update();
}

// Scrolls no further than needed: with 6 visible rows and the top at 90, row 97 moves the top to
// 92. The scroll bar limits the value to the range of the last refresh; a row appended since then
// comes into view at the next one, which follows the bottom.
void LogView::ensureVisible(qint64 row) {
    QScrollBar *v = verticalScrollBar();
    const qint64 index = row - m_dropped;
    if (index < v->value())
        v->setValue(static_cast<int>(index));
    else if (index >= v->value() + visibleRows())
        v->setValue(static_cast<int>(index - visibleRows() + 1));
}

void LogView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    QAction *copyAction = menu.addAction(QStringLiteral("Copy"), this, &LogView::copy);
    copyAction->setEnabled(m_anchor >= 0);
    menu.addAction(QStringLiteral("Select All"), this, &LogView::selectAll);
    // Runs its own event loop, so entries can arrive and drop while the menu is open; Copy takes
    // the selected rows still held when it is chosen.
    menu.exec(event->globalPos());
}
