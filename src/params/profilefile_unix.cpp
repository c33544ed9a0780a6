#include "profilefile.h"

#include "errors.h"

#include <QSaveFile>

#include <sys/stat.h>

void writeProfileFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
                      const std::function<void(const QString &)> &) {
    QSaveFile file(path);
    // The file is created owner-only when it will hold a PIN; a chmod after the creation would leave a
    // moment in which another user could open it and read what follows. Everything runs on one thread here.
    const mode_t oldMask = ownerOnly ? ::umask(077) : 0;
    const bool opened = file.open(QIODevice::WriteOnly);
    if (ownerOnly)
        ::umask(oldMask);
    if (!opened)
        throw QuillorError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    // Replacing a file, QSaveFile takes over the old file's permissions; a PIN stays owner-only all the same,
    // before anything is written.
    if (ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw QuillorError(QStringLiteral("cannot restrict %1 to its owner: %2")
                               .arg(path, file.errorString())
                               .toStdString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw QuillorError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
}
