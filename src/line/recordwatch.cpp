/*
 * Merges file and folder notices into one delayed changed() signal. setPath() swaps the watched
 * paths; touched() puts the file's watch back when it is gone and restarts the timer, so changed()
 * comes 100 ms after the last notice, and also after a new non-empty path is set.
 */
#include "recordwatch.h"

#include <QFileInfo>

namespace {

constexpr int kSettleMs = 100; // a record's replace is a few file operations in a row

} // namespace

RecordWatch::RecordWatch(QObject *parent) : QObject(parent) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &RecordWatch::changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &RecordWatch::touched);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &RecordWatch::touched);
}

void RecordWatch::setPath(const QString &path) {
    const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (absolute == m_path)
        return;
    // removePaths() warns when given an empty list, hence the test.
    if (const QStringList watched = m_watcher.files() + m_watcher.directories(); !watched.isEmpty())
        m_watcher.removePaths(watched);
    m_path = absolute;
    if (!m_path.isEmpty()) {
        m_watcher.addPath(QFileInfo(m_path).absolutePath());
        touched();
    }
}

void RecordWatch::touched() {
    if (!m_path.isEmpty() && QFileInfo::exists(m_path) && !m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
    m_settle.start();
}
