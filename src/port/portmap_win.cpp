#include "portmap.h"

QString devicePathFor(int portNumber, const QString &) {
    // COM0 and below name no device; opening one fails as for any missing port.
    return QStringLiteral("COM%1").arg(portNumber);
}

bool portMapInUse() {
    return false;
}

bool isDevicePath(const QString &port) {
    // "\\.\COM23" and "\\?\..." name a device directly; "COM23" is a COM number past the window's range.
    return port.startsWith(QLatin1String("\\\\.\\")) || port.startsWith(QLatin1String("\\\\?\\"));
}
