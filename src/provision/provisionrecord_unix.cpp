/*
 * Opens a folder read-only and fsyncs it; one that can't be opened is skipped silently.
 */
#include "provisionrecord.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

void syncFolder(const QString &folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
