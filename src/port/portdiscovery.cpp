#include "portdiscovery.h"

#include <QDir>
#include <QFileInfo>

QString stablePathFor(const QString &systemPath, const QString &byIdDir) {
    const QString target = QFileInfo(systemPath).canonicalFilePath();
    if (target.isEmpty() || byIdDir.isEmpty())
        return systemPath;
    const QFileInfoList links =
        QDir(byIdDir).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    }
    return systemPath;
}

bool isRemovableSerialPath(const QString &systemPath) {
    const QString name = QFileInfo(systemPath).fileName();
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

QList<int> portsWithDevice(const QString &portMapDir, const QList<SerialDevice> &devices) {
    QList<int> numbers;
    for (int n = 1; n <= kPortCount; ++n) {
        const PortDescription port = describePort(n, portMapDir, devices);
        if (port.detected || (port.mapped && port.present))
            numbers << n;
    }
    return numbers;
}

QString portNumbersText(const QList<int> &numbers) {
    QStringList names;
    for (int n : numbers)
        names << QStringLiteral("COM%1").arg(n);
    return names.join(QStringLiteral(", "));
}

QString portLinkPath(int number, const QString &portMapDir) {
    return QDir(portMapDir).filePath(QStringLiteral("COM%1").arg(number));
}
