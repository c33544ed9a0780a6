#include "capturefolder.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QStringList CaptureFolder::systemFolders() {
    return {QStringLiteral(QUILLOR_INSTALL_BINDIR), QStringLiteral("/usr"), QStringLiteral("/opt"),
            QStringLiteral("/bin"), QStringLiteral("/sbin")};
}

bool CaptureFolder::mayCreateFilesIn(const QString &folder) {
    if (folder.isEmpty())
        return false;
    // access() answers for the real user, with ACLs and read-only mounts taken into account.
    const QByteArray path = QFile::encodeName(folder);
    return QFileInfo(folder).isDir() && ::access(path.constData(), W_OK | X_OK) == 0;
}
