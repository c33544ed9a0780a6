#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;

// Feeds the system log's text box. Lines are kept in order and appended in short batches, because a repaint
// per line cannot keep up with a fast capture; the box keeps the newest maxLines lines.
class LogView : public QObject {
    Q_OBJECT
public:
    static constexpr int maxLines = 100000;
    static constexpr int batchMs = 25;

    explicit LogView(QPlainTextEdit *edit, QObject *parent = nullptr);

    void append(const QString &line);
    void flush();

private:
    QPlainTextEdit *m_edit;
    QStringList m_pending;
    QTimer m_timer;
};
