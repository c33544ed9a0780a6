#include "logview.h"

#include <QPlainTextEdit>

LogView::LogView(QPlainTextEdit *edit, QObject *parent) : QObject(parent), m_edit(edit) {
    m_edit->setUndoRedoEnabled(false);
    m_edit->setMaximumBlockCount(maxLines);
    m_timer.setSingleShot(true);
    m_timer.setInterval(batchMs);
    connect(&m_timer, &QTimer::timeout, this, &LogView::flush);
}

void LogView::append(const QString &line) {
    m_pending.append(line);
    if (m_pending.size() > maxLines)
        m_pending.remove(0, m_pending.size() - maxLines);
    if (!m_timer.isActive())
        m_timer.start();
}

void LogView::flush() {
    m_timer.stop();
    if (m_pending.isEmpty())
        return;
    m_edit->appendPlainText(m_pending.join(QLatin1Char('\n')));
    m_pending.clear();
}
