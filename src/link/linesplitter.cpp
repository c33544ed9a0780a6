#include "linesplitter.h"

#include <QScopeGuard>

void LineSplitter::feed(const QByteArray &bytes) {
    m_queue.append(bytes);
    if (m_delivering)
        return; // the running delivery loop below picks these up in order
    m_delivering = true;
    const auto done = qScopeGuard([this] { m_delivering = false; });
    while (m_queuePos < m_queue.size()) {
        char b = m_queue.at(m_queuePos++);
        if (m_lineOpen && b == m_terminator) {
            QByteArray line = m_line.size() > maxLineLength ? m_line.right(maxLineLength) : m_line;
            m_line.clear();
            m_lineOpen = false;
            if (m_handler)
                m_handler(line);
            continue;
        }
        m_lineOpen = true;
        m_line.append(b == '\0' ? ' ' : b);
        // Keep the newest bytes without shifting the buffer on every byte.
        if (m_line.size() >= 4 * maxLineLength)
            m_line.remove(0, m_line.size() - maxLineLength);
    }
    m_queue.clear();
    m_queuePos = 0;
}

void LineSplitter::reset() {
    m_line.clear();
    m_lineOpen = false;
}
