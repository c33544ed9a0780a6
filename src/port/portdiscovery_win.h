#pragma once

#include "portdiscovery.h"

#include <QString>

// What SetupAPI says of one port, as detectSerialDevices() reads it: kept apart so that the reading of it can
// be tested with records shaped like those of real devices.
struct SetupApiPort {
    QString portName;         // the PortName value of the device's key: "COM3"
    QString description;      // SPDRP_DEVICEDESC
    QString manufacturer;     // SPDRP_MFG
    QString enumerator;       // SPDRP_ENUMERATOR_NAME: "USB", "FTDIBUS", "BTHENUM", "ACPI", ...
    QString instanceId;       // "USB\VID_2341&PID_0043\75735323331351F0A1C1"
    QString parentInstanceId; // the parent device's, for one function of a composite USB device
};

// The device a SetupAPI port is: its serial number from the instance IDs, removable on a bus that comes and
// goes (USB, FTDIBUS and the like; not ACPI, PCI or ROOT), and a Bluetooth link's port under BTHENUM, which
// is never removable: it is a paired device over the air, not a cable.
SerialDevice serialDeviceFrom(const SetupApiPort &port);
