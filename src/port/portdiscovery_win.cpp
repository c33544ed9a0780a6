// The serial devices on Windows: the ports the system lists under HARDWARE\DEVICEMAP\SERIALCOMM, with what
// SetupAPI knows of each (its description, maker and serial number). Both are asked: a port can be in either
// alone (Wine lists its ports in the registry only). COM numbers are the system's own; there is no port map.

#include "setupapiport.h"

#include "errors.h"
#include "portmap.h"

#include <QMap>

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

namespace {

// The device setup class of serial and parallel ports, and the device interface class of serial ports.
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID kComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

const QString kNoPortMap =
    QStringLiteral("On Windows the COM numbers are the system's own; there is no port map.");

// A string value as the registry or SetupAPI hands it over: UTF-16, maybe with its terminating zeros.
QString fromRegistry(const wchar_t *text, DWORD bytes) {
    QString s = QString::fromWCharArray(text, static_cast<qsizetype>(bytes / sizeof(wchar_t)));
    while (s.endsWith(QChar(0)))
        s.chop(1);
    return s.trimmed();
}

// "COM3", whatever case the system wrote it in.
QString comName(const QString &name) {
    return name.trimmed().toUpper();
}

QStringList registryPorts() {
    QStringList ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[256];
        DWORD dataBytes = sizeof(data);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ)
            ports << comName(fromRegistry(data, dataBytes));
    }
    RegCloseKey(key);
    return ports;
}

QString deviceProperty(HDEVINFO set, SP_DEVINFO_DATA *info, DWORD property) {
    wchar_t buffer[512];
    DWORD type = 0;
    DWORD needed = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, info, property, &type, reinterpret_cast<BYTE *>(buffer),
                                           sizeof(buffer) - sizeof(wchar_t), &needed) ||
        type != REG_SZ)
        return {};
    return fromRegistry(buffer, needed);
}

// A REG_MULTI_SZ value: strings one after the other, each ended by a zero, the list by another.
QStringList fromMultiString(const wchar_t *text, DWORD bytes) {
    QStringList list;
    for (const QString &s : QString::fromWCharArray(text, static_cast<qsizetype>(bytes / sizeof(wchar_t)))
                                .split(QChar(0), Qt::SkipEmptyParts)) {
        if (!s.trimmed().isEmpty())
            list << s.trimmed();
    }
    return list;
}

QStringList deviceLocationPaths(HDEVINFO set, SP_DEVINFO_DATA *info) {
    wchar_t buffer[2048];
    DWORD type = 0;
    DWORD needed = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, info, SPDRP_LOCATION_PATHS, &type,
                                           reinterpret_cast<BYTE *>(buffer), sizeof(buffer) - sizeof(wchar_t),
                                           &needed) ||
        type != REG_MULTI_SZ)
        return {};
    return fromMultiString(buffer, needed);
}

// A property of a device known by its instance (the parent, which is in no device information set of ours).
QStringList instanceProperty(DEVINST instance, ULONG property) {
    wchar_t buffer[2048];
    ULONG type = 0;
    ULONG bytes = sizeof(buffer) - sizeof(wchar_t);
    if (CM_Get_DevNode_Registry_PropertyW(instance, property, &type, buffer, &bytes, 0) != CR_SUCCESS ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    return fromMultiString(buffer, bytes);
}

QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA *info) {
    const HKEY key = SetupDiOpenDevRegKey(set, info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t data[256];
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    QString name;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(data), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        name = comName(fromRegistry(data, bytes));
    RegCloseKey(key);
    return name;
}

QString instanceIdOf(DEVINST instance) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1];
    if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    id[MAX_DEVICE_ID_LEN] = 0;
    return QString::fromWCharArray(id);
}

void addSetupApiPorts(const GUID &guid, DWORD flags, QMap<QString, SetupApiPort> &found) {
    const HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        SetupApiPort record;
        record.portName = portNameOf(set, &info);
        if (!record.portName.startsWith(QLatin1String("COM")) || found.contains(record.portName))
            continue; // a printer port, or one known already
        record.description = deviceProperty(set, &info, SPDRP_DEVICEDESC);
        record.manufacturer = deviceProperty(set, &info, SPDRP_MFG);
        record.enumerator = deviceProperty(set, &info, SPDRP_ENUMERATOR_NAME);
        record.instanceId = instanceIdOf(info.DevInst);
        record.locationPaths = deviceLocationPaths(set, &info);
        record.locationInformation = deviceProperty(set, &info, SPDRP_LOCATION_INFORMATION);
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, info.DevInst, 0) == CR_SUCCESS) {
            record.parentInstanceId = instanceIdOf(parent);
            record.parentLocationPaths = instanceProperty(parent, CM_DRP_LOCATION_PATHS);
            record.parentLocationInformation = instanceProperty(parent, CM_DRP_LOCATION_INFORMATION).value(0);
        }
        found.insert(record.portName, record);
    }
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace

bool sameSocket(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QList<SerialDevice> detectSerialDevices(const QString &) {
    QMap<QString, SetupApiPort> found;
    addSetupApiPorts(kPortsClass, DIGCF_PRESENT, found);
    addSetupApiPorts(kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, found);
    // A port in the registry alone: its name, and nothing known of it.
    for (const QString &port : registryPorts()) {
        if (port.isEmpty() || found.contains(port))
            continue;
        SetupApiPort record;
        record.portName = port;
        found.insert(port, record);
    }
    return serialDevicesFrom(found.values());
}

PortDescription describePort(int number, const QString &portMapDir, const QList<SerialDevice> &devices) {
    PortDescription d;
    d.number = number;
    d.device = devicePathFor(number, portMapDir);
    for (const SerialDevice &device : devices) {
        if (device.systemPath.compare(d.device, Qt::CaseInsensitive) == 0) {
            d.detected = &device;
            d.present = true;
            break;
        }
    }
    return d;
}

// "COM3: USB Serial Port (FTDI, serial A10K3X)"; "COM5: no device there".
QString portTooltip(const PortDescription &port) {
    const QString head = QStringLiteral("COM%1: ").arg(port.number);
    if (!port.present || !port.detected)
        return head + QStringLiteral("no device there");
    const SerialDevice &d = *port.detected;
    QStringList known;
    if (!d.manufacturer.isEmpty())
        known << d.manufacturer;
    if (!d.serialNumber.isEmpty())
        known << QStringLiteral("serial ") + d.serialNumber;
    const QString what = d.description.isEmpty() ? QStringLiteral("serial port") : d.description;
    return known.isEmpty()
               ? head + what
               : head + what + QStringLiteral(" (") + known.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void assignPort(int, const QString &, const QString &) {
    throw QuillorError(kNoPortMap.toStdString());
}

void clearPort(int, const QString &) {
    throw QuillorError(kNoPortMap.toStdString());
}

QList<QPair<int, QString>> assignNewDevices(const QString &, const QList<SerialDevice> &) {
    return {};
}
