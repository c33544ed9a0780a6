#include "portmap.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString devicePathFor(int portNumber, const QString &portMapDir) {
    const QString name = QStringLiteral("COM%1").arg(portNumber);
#ifdef Q_OS_WIN
    Q_UNUSED(portMapDir);
    return name;
#else
    if (portNumber < 1)
        return QStringLiteral("/dev/null-port-%1").arg(portNumber);
    const QFileInfo link(QDir(portMapDir).filePath(name));
    if (!portMapDir.isEmpty() && link.isSymLink())
        return link.symLinkTarget();
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

QString defaultPortMapDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/ports");
}
