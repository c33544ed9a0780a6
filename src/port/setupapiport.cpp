// How a port that SetupAPI reports becomes a serial device: no Windows call here, only the records' text.

#include "setupapiport.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// The serial number in a device instance ID: "USB\VID_2341&PID_0043\75735323331351F0A1C1" carries it as its
// last part (a part with '&' is one Windows made up); the FTDI driver's
// "FTDIBUS\VID_0403+PID_6001+A10K3XA\0000" as the third '+' field, followed by the channel letter.
QString serialFromInstanceId(const QString &id) {
    const QStringList parts = id.split(QLatin1Char('\\'));
    if (parts.size() < 3)
        return {};
    if (parts.first().compare(QLatin1String("FTDIBUS"), Qt::CaseInsensitive) == 0) {
        const QStringList fields = parts.at(1).split(QLatin1Char('+'));
        const QString serial = fields.value(2);
        return serial.size() > 1 ? serial.chopped(1) : QString();
    }
    if (parts.first().compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0 &&
        !parts.last().contains(QLatin1Char('&')))
        return parts.last();
    return {};
}

// "Port_#0004.Hub_#0003": where on which hub, as the system says it to people.
bool isHubPortText(const QString &text) {
    return text.startsWith(QLatin1String("Port_#"), Qt::CaseInsensitive);
}

// Whether the port has no location path of its own and took its parent's.
bool takesParentsPath(const SetupApiPort &port) {
    return port.locationPaths.isEmpty() && !port.parentLocationPaths.isEmpty();
}

} // namespace

int interfaceOfInstanceId(const QString &instanceId) {
    const QStringList parts = instanceId.split(QLatin1Char('\\'));
    if (parts.size() < 3)
        return -1;
    if (parts.first().compare(QLatin1String("FTDIBUS"), Qt::CaseInsensitive) == 0) {
        // The serial number with the channel letter after it: A is the first interface.
        const QString serial = parts.at(1).split(QLatin1Char('+')).value(2).toUpper();
        if (serial.size() < 2)
            return -1;
        const QChar channel = serial.back();
        return channel >= QLatin1Char('A') && channel <= QLatin1Char('P') ? channel.unicode() - 'A' : -1;
    }
    static const QRegularExpression mi(QStringLiteral("(?:^|&)MI_([0-9A-F]{2})(?:&|$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = mi.match(parts.at(1));
    return m.hasMatch() ? m.captured(1).toInt(nullptr, 16) : -1;
}

SerialDevice serialDeviceFrom(const SetupApiPort &port) {
    SerialDevice d;
    d.systemPath = port.portName;
    d.stablePath = port.portName;
    d.description = port.description;
    d.manufacturer = port.manufacturer;
    // From the port's own instance ID or, for one function of a composite USB device, from its parent's.
    d.serialNumber = serialFromInstanceId(port.instanceId);
    if (d.serialNumber.isEmpty())
        d.serialNumber = serialFromInstanceId(port.parentInstanceId);
    const QString bus = port.enumerator.toUpper();
    d.bluetooth = bus == QLatin1String("BTHENUM") ||
                  port.instanceId.startsWith(QLatin1String("BTHENUM\\"), Qt::CaseInsensitive);
    d.removable = !d.bluetooth && !bus.isEmpty() && bus != QLatin1String("ACPI") &&
                  bus != QLatin1String("PCI") && bus != QLatin1String("ROOT");
    if (d.bluetooth)
        return d;
    d.socket = port.locationPaths.value(0, port.parentLocationPaths.value(0));
    if (d.socket.isEmpty())
        return d;
    if (isHubPortText(port.locationInformation))
        d.socketLabel = port.locationInformation;
    else if (isHubPortText(port.parentLocationInformation))
        d.socketLabel = port.parentLocationInformation;
    else
        d.socketLabel = d.socket;
    return d;
}

QList<SerialDevice> serialDevicesFrom(const QList<SetupApiPort> &ports) {
    // How many ports took each parent's path (Windows compares paths in any case).
    QHash<QString, int> onParentsPath;
    for (const SetupApiPort &p : ports) {
        if (takesParentsPath(p))
            ++onParentsPath[p.parentLocationPaths.first().toUpper()];
    }
    QList<SerialDevice> devices;
    for (const SetupApiPort &p : ports) {
        SerialDevice d = serialDeviceFrom(p);
        // A port alone on its parent's path keeps it as it is: a single-port cable's socket stays the same.
        if (!d.socket.isEmpty() && takesParentsPath(p) &&
            onParentsPath.value(p.parentLocationPaths.first().toUpper()) > 1) {
            if (const int n = interfaceOfInstanceId(p.instanceId); n >= 0) {
                d.socket += QStringLiteral("#USBMI(%1)").arg(n);
                d.socketLabel += QStringLiteral(", interface %1").arg(n);
            }
        }
        devices << d;
    }
    sortBySystemPath(devices);
    markSharedSockets(devices);
    return devices;
}
