#include "portdiscovery.h"

#include "errors.h"
#include "portmap.h"

#include <QFileInfo>

// Placeholder implementations: replaced by the real discovery.
QList<SerialDevice> detectSerialDevices() {
    return {};
}

PortDescription describePort(int number, const QString &portMapDir, const QList<SerialDevice> &) {
    PortDescription d;
    d.number = number;
    d.device = devicePathFor(number, portMapDir);
    d.present = QFileInfo::exists(d.device);
    return d;
}

QString portTooltip(const PortDescription &port) {
    return port.device;
}

void assignPort(int, const QString &, const QString &) {
    throw QuillorError("not implemented");
}

void clearPort(int, const QString &) {
    throw QuillorError("not implemented");
}

QList<QPair<int, QString>> assignNewDevices(const QString &, const QList<SerialDevice> &) {
    return {};
}
