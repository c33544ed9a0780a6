#include "linesplitter.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>

void LineSplitter::feed(const QByteArray &bytes) {
    if (m_queue.isEmpty())
        m_queue = bytes; // shares the chunk: no copy
    else
        m_queue.append(bytes);
    if (m_delivering)
        return; // the running delivery loop below picks these up in order
    m_delivering = true;
    const auto done = qScopeGuard([this] {
        m_delivering = false;
        m_queue = QByteArray();
        m_queuePos = 0;
    });
    // A handler may feed more (appending to the queue) or reset: positions are re-read on every pass.
    while (m_queuePos < m_queue.size()) {
        const char *base = m_queue.constData();
        const qsizetype size = m_queue.size();
        if (!m_lineOpen) {
            // The first byte after a line's end opens the next line, even when it is itself a terminator.
            m_lineOpen = true;
            take(base + m_queuePos, 1);
            ++m_queuePos;
            continue;
        }
        const void *hit =
            std::memchr(base + m_queuePos, m_terminator, static_cast<size_t>(size - m_queuePos));
        const qsizetype end = hit ? static_cast<const char *>(hit) - base : size;
        take(base + m_queuePos, end - m_queuePos);
        m_queuePos = hit ? end + 1 : end;
        if (hit)
            deliver();
    }
}

// Appends bytes to the line in progress, NUL as a blank, keeping no more than the newest bytes a line keeps
// (with some slack, so the buffer isn't shifted on every append).
void LineSplitter::take(const char *bytes, qsizetype count) {
    if (count >= maxLineLength) {
        m_line.resize(0);
        bytes += count - maxLineLength;
        count = maxLineLength;
    }
    const qsizetype start = m_line.size();
    m_line.append(bytes, count);
    char *added = m_line.data() + start;
    std::replace(added, added + count, '\0', ' ');
    if (m_line.size() >= 4 * maxLineLength)
        m_line.remove(0, m_line.size() - maxLineLength);
}

void LineSplitter::deliver() {
    if (m_line.size() > maxLineLength)
        m_line.remove(0, m_line.size() - maxLineLength);
    // The delivered line and the line in progress swap buffers, so neither is allocated anew per line; a
    // reset() from the handler clears only the new line in progress.
    m_delivered.swap(m_line);
    m_line.resize(0);
    m_lineOpen = false;
    if (m_handler)
        m_handler(m_delivered);
}

void LineSplitter::flushLine() {
    if (m_lineOpen && !m_delivering)
        deliver();
}

void LineSplitter::reset() {
    m_line.resize(0);
    m_lineOpen = false;
}
