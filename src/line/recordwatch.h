#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Tells when a record file may have changed, by this process or another. The record is replaced whole by a
// rename, which ends a watch on the file, so its folder is watched too and the file's watch renewed; a burst
// of changes (the lock, the new file, the rename) is told once.
class RecordWatch : public QObject {
    Q_OBJECT
public:
    explicit RecordWatch(QObject *parent = nullptr);

    void setPath(const QString &path); // empty: watch nothing
    QString path() const { return m_path; }

signals:
    void changed();

private:
    void touched();

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QString m_path;
};
