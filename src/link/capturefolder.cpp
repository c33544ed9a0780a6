#include "capturefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

CaptureFolder::CaptureFolder(const QString &preferred, const QString &fallback)
    : m_preferred(preferred), m_fallback(fallback) {}

CaptureFolder CaptureFolder::forProgram() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return CaptureFolder(QCoreApplication::applicationDirPath(),
                         documents.isEmpty() ? QString()
                                             : QDir(documents).filePath(QStringLiteral("Quillor")));
}

bool CaptureFolder::mayCreateFilesIn(const QString &folder) {
    if (folder.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    // access() answers for the real user, with ACLs and read-only mounts taken into account.
    const QByteArray path = QFile::encodeName(folder);
    return QFileInfo(folder).isDir() && ::access(path.constData(), W_OK | X_OK) == 0;
#else
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
#endif
}

QString CaptureFolder::forNewFile() const {
    if (m_fallback.isEmpty() || mayCreateFilesIn(m_preferred))
        return m_preferred;
    QDir().mkpath(m_fallback);
    return m_fallback;
}
