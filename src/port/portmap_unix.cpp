/*
 * Turns COM numbers into device paths, a symbolic link winning over the ttyS fallback.
 */
#include "portmap.h"

#include <QDir>
#include <QFileInfo>

QString devicePathFor(int portNumber, const QString &portMapDir) {
    if (portNumber < 1)
        return QStringLiteral("/dev/null-port-%1").arg(portNumber);
    const QFileInfo link(QDir(portMapDir).filePath(QStringLiteral("COM%1").arg(portNumber)));
    // An empty folder name would make QDir search the working directory. A dangling link still
    // counts, so its target is returned.
    if (!portMapDir.isEmpty() && link.isSymLink())
        return link.symLinkTarget();
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
}

bool portMapInUse() {
    return true;
}

bool isDevicePath(const QString &port) {
    return port.contains(QLatin1Char('/'));
}
