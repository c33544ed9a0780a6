/*
 * Masks a file's permissions down to the group and other read and write bits and reports what
 * remains.
 */
#include "owneronly.h"

#include <QFile>

QString othersMayAccess(const QString &path) {
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    const QFileDevice::Permissions granted = QFile::permissions(path) & others;
    // Qt gives each class its own hex digit, so base 16 reads like an octal mode: 0644 yields
    // "044".
    return granted ? QStringLiteral("its mode grants 0%1 beyond the owner").arg(int(granted), 0, 16)
                   : QString();
}
