#include "portmap.h"

QString devicePathFor(int portNumber, const QString &) {
    // COM0 and below name no device; opening one fails as for any missing port.
    return QStringLiteral("COM%1").arg(portNumber);
}

bool portMapInUse() {
    return false;
}

bool isDevicePath(const QString &port) {
    // "\\.\COM31" and "\\?\..." name a device directly; "COM31" is a COM number, opened as "\\.\COM31".
    return port.startsWith(QLatin1String("\\\\.\\")) || port.startsWith(QLatin1String("\\\\?\\"));
}
