#pragma once

#include "portdiscovery.h"

#include <QList>
#include <QString>
#include <QStringList>

// What SetupAPI (Windows) says of one port, as detectSerialDevices() reads it there: kept apart, and built on
// every system, so that the reading of it can be tested anywhere with records shaped like those of real
// devices.
struct SetupApiPort {
    QString portName;         // the PortName value of the device's key: "COM3"
    QString description;      // SPDRP_DEVICEDESC
    QString manufacturer;     // SPDRP_MFG
    QString enumerator;       // SPDRP_ENUMERATOR_NAME: "USB", "FTDIBUS", "BTHENUM", "ACPI", ...
    QString instanceId;       // "USB\VID_2341&PID_0043\75735323331351F0A1C1"
    QString parentInstanceId; // the parent device's, for one function of a composite USB device
    // Where it is plugged in: SPDRP_LOCATION_PATHS (the first is the one taken),
    // "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)", and SPDRP_LOCATION_INFORMATION,
    // "Port_#0004.Hub_#0003"; and the same of the parent device.
    QStringList locationPaths;
    QString locationInformation;
    QStringList parentLocationPaths;
    QString parentLocationInformation;
};

// The device a SetupAPI port is: its serial number from the instance IDs, removable on a bus that comes and
// goes (USB, FTDIBUS and the like; not ACPI, PCI or ROOT), and a Bluetooth link's port under BTHENUM, which
// is never removable: it is a paired device over the air, not a cable. Its socket is its first location path
// or, where it has none (a function of a composite device, a port of a vendor's bus driver), its parent's;
// its label the "Port_#" location information of the same; a Bluetooth link's port has no socket (its parent
// is the radio, not a cable).
SerialDevice serialDeviceFrom(const SetupApiPort &port);

// The USB interface a port is on, from its instance ID, or -1 where it names none: "MI_02" of a composite
// device's function ("USB\VID_10C4&PID_EA71&MI_02\..."), the channel letter of the FTDI driver's port
// ("FTDIBUS\VID_0403+PID_6011+FT4ABCDC\0000" is channel C, interface 2). The device's own numbering: the
// same at every plug-in, in whichever socket.
int interfaceOfInstanceId(const QString &instanceId);

// The devices of a set of SetupAPI ports, each as serialDeviceFrom() makes it, and sorted. The ports of a
// multi-port box (4 to 16 behind one USB connection) have no location of their own and share their parent's:
// each gets a socket of its own, the parent's path with the port's interface after it
// ("...#USB(4)#USBMI(2)", as Windows writes an interface's place), labelled "..., interface 2". A port that
// shares its parent's path with others and names no interface keeps the shared socket, and the devices are
// marked as sharing it (markSharedSockets): that socket names none of them.
QList<SerialDevice> serialDevicesFrom(const QList<SetupApiPort> &ports);
