#include "capturefolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

QStringList CaptureFolder::systemFolders() {
    // The Program Files folders, whichever of them this system has (a 64-bit program is told the 64-bit one
    // as ProgramFiles; ProgramW6432 names it from a 32-bit one too), and the system's own folder.
    QStringList folders;
    for (const char *variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"}) {
        const QString folder = qEnvironmentVariable(variable);
        if (!folder.isEmpty() && !folders.contains(folder, Qt::CaseInsensitive))
            folders << QDir::fromNativeSeparators(folder);
    }
    return folders;
}

bool CaptureFolder::mayCreateFilesIn(const QString &folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // NTFS decides by the folder's access list, which permission bits don't show, and a read-only attribute
    // on a folder means nothing there: the only sure answer is creating a file, which goes at once.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".quillor-probe-XXXXXX")));
    return probe.open();
}
