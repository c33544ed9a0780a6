// How a port that SetupAPI reports is read: records shaped like those of real devices (FTDI, CH340, usbser, a
// composite USB device, a built-in port, a Bluetooth link), and which device is in a socket.

#include "setupapiport.h"

#include <QTest>

namespace {

// Fills in the three fields that the rows vary and gives the others fixed values. The location
// fields stay empty unless the caller sets them, as socketOfTheRecord() does.
SetupApiPort record(const QString &enumerator, const QString &instanceId, const QString &parentInstanceId) {
    SetupApiPort port;
    port.portName = QStringLiteral("COM7");
    port.description = QStringLiteral("a port");
    port.manufacturer = QStringLiteral("a maker");
    port.enumerator = enumerator;
    port.instanceId = instanceId;
    port.parentInstanceId = parentInstanceId;
    return port;
}

// A USB device on port 4 of a hub on the root hub's port 2, as SPDRP_LOCATION_PATHS and
// SPDRP_LOCATION_INFORMATION say it.
const QString kOnHub = QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)");
// Port_#0004 agrees with the last step of kOnHub, USB(4); nothing in that path corresponds to the
// hub number 3.
const QString kOnHubText = QStringLiteral("Port_#0004.Hub_#0003");

} // namespace

// Qt Test runs each _data slot first, then the slot of the same name once per row. The records are
// built in memory, so the results do not depend on the devices of the machine.
class TestPortDiscoveryWin : public QObject {
    Q_OBJECT
private slots:
    void readsTheRecord_data();
    void readsTheRecord();
    void socketOfTheRecord_data();
    void socketOfTheRecord();
    void deviceInSocket_data();
    void deviceInSocket();
};

void TestPortDiscoveryWin::readsTheRecord_data() {
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QString>("instanceId");
    QTest::addColumn<QString>("parentInstanceId");
    QTest::addColumn<bool>("removable");
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<QString>("serialNumber");
    // Both ids carry A10K3XA, yet A10K3X is expected: the trailing A is the channel letter of the
    // FTDI driver, not part of the serial number.
    QTest::newRow("FTDI") << "FTDIBUS"
                          << R"(FTDIBUS\VID_0403+PID_6001+A10K3XA\0000)"
                          << R"(USB\VID_0403&PID_6001\A10K3XA)" << true << false << "A10K3X";
    // The last part of the instance id, 5&2C8D0A3B&0&2, has ampersands: Windows generates such a
    // part for a device that reports no serial number, so it must not be taken for one.
    QTest::newRow("CH340, no serial number") << "USB"
                                             << R"(USB\VID_1A86&PID_7523\5&2C8D0A3B&0&2)"
                                             << R"(USB\ROOT_HUB30\4&1A2B3C4D&0&0)" << true << false << "";
    // Here the last part has no ampersand and is the device's own serial number, found without a
    // parent id.
    QTest::newRow("usbser") << "USB"
                            << R"(USB\VID_2341&PID_0043\75735323331351F0A1C1)"
                            << "" << true << false << "75735323331351F0A1C1";
    // The port is only function MI_00, whose own last part is generated; the serial number has to
    // come from the parent, which is the whole device.
    QTest::newRow("one function of a composite device")
        << "USB"
        << R"(USB\VID_2E8A&PID_000A&MI_00\6&3A4B5C6D&0&0000)"
        << R"(USB\VID_2E8A&PID_000A\E6614C311B7E6F2D)" << true << false << "E6614C311B7E6F2D";
    // Neither removable nor Bluetooth, and the 1 that ends its id is not taken for a serial
    // number.
    QTest::newRow("built-in port") << "ACPI"
                                   << R"(ACPI\PNP0501\1)"
                                   << R"(ACPI\PNP0A08\0)" << false << false << "";
    QTest::newRow("Bluetooth link, incoming")
        << "BTHENUM"
        << R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\7&1D5B7C6A&0&000000000000_00000000)"
        << R"(BTH\MS_BTHBRB\6&2F3E4D5C&0&1)" << false << true << "";
    // With the enumerator empty, the BTHENUM at the start of the instance id is what still marks
    // the port as Bluetooth.
    QTest::newRow("Bluetooth link, outgoing, enumerator unknown")
        << ""
        << R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&223B\7&1D5B7C6A&0&0012_6FABCDEF_C00000000)"
        << "" << false << true << "";
}

void TestPortDiscoveryWin::readsTheRecord() {
    QFETCH(QString, enumerator);
    QFETCH(QString, instanceId);
    QFETCH(QString, parentInstanceId);
    QFETCH(bool, removable);
    QFETCH(bool, bluetooth);
    QFETCH(QString, serialNumber);
    const SerialDevice d = serialDeviceFrom(record(enumerator, instanceId, parentInstanceId));
    QCOMPARE(d.systemPath, QStringLiteral("COM7"));
    // The stable path is the port name as well, whatever ids the row has.
    QCOMPARE(d.stablePath, QStringLiteral("COM7"));
    // --ports auto takes the removable ones: never a paired Bluetooth device.
    QCOMPARE(d.removable, removable);
    QCOMPARE(d.bluetooth, bluetooth);
    QCOMPARE(d.serialNumber, serialNumber);
}

// The rows pin down where a socket comes from: the port's own location path, else its parent's,
// and none for a Bluetooth link. The label is the matching location text if that names a port and
// a hub, else the path.
void TestPortDiscoveryWin::socketOfTheRecord_data() {
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QString>("instanceId");
    QTest::addColumn<QStringList>("locationPaths"); // the port's own
    QTest::addColumn<QString>("locationInformation");
    QTest::addColumn<QStringList>("parentLocationPaths");
    QTest::addColumn<QString>("parentLocationInformation");
    QTest::addColumn<QString>("socket");
    QTest::addColumn<QString>("label");
    // The FTDI driver's port has no location of its own: the USB device it is a function of has.
    QTest::newRow("FTDI on a hub") << "FTDIBUS"
                                   << R"(FTDIBUS\VID_0403+PID_6001+A10K3XA\0000)" << QStringList() << ""
                                   << QStringList{kOnHub} << kOnHubText << kOnHub << kOnHubText;
    // Two paths describe the same socket, and the PCIROOT one is expected, not the ACPI one. The
    // parent here is the root hub, whose path is one step shorter and must not win over the port's
    // own.
    QTest::newRow("CH340 in a root port")
        << "USB"
        << R"(USB\VID_1A86&PID_7523\5&2C8D0A3B&0&2)"
        << QStringList{QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"),
                       QStringLiteral("ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)")}
        << "Port_#0002.Hub_#0001" << QStringList{QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)")} << ""
        << "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"
        << "Port_#0002.Hub_#0001";
    // The port has no path, and its own text is not of the Port_#.Hub_# form, so socket and label
    // both come from the parent.
    QTest::newRow("one function of a composite device, the location the parent's")
        << "USB"
        << R"(USB\VID_2E8A&PID_000A&MI_00\6&3A4B5C6D&0&0000)" << QStringList()
        << "0000.0014.0000.004.002.000.000.000.000" << QStringList{kOnHub} << kOnHubText << kOnHub
        << kOnHubText;
    QTest::newRow("location without hub and port: the path is its label")
        << "USB"
        << R"(USB\VID_2341&PID_0043\75735323331351F0A1C1)" << QStringList{kOnHub} << "" << QStringList() << ""
        << kOnHub << kOnHub;
    // The parent of a Bluetooth link's port is the radio: its socket is no cable's.
    QTest::newRow("Bluetooth link, no USB location")
        << "BTHENUM"
        << R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\7&1D5B7C6A&0&000000000000_00000000)"
        << QStringList() << "" << QStringList{QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(10)")}
        << "Port_#0010.Hub_#0001"
        << ""
        << "";
    // An unknown socket is an empty string, not something made up from the instance id.
    QTest::newRow("no location at all")
        << "USB"
        << R"(USB\VID_067B&PID_2303\6&1B2C3D4E&0&1)" << QStringList() << "" << QStringList() << ""
        << ""
        << "";
}

void TestPortDiscoveryWin::socketOfTheRecord() {
    QFETCH(QString, enumerator);
    QFETCH(QString, instanceId);
    QFETCH(QStringList, locationPaths);
    QFETCH(QString, locationInformation);
    QFETCH(QStringList, parentLocationPaths);
    QFETCH(QString, parentLocationInformation);
    QFETCH(QString, socket);
    QFETCH(QString, label);
    // The parent id is the same in every row, so it cannot be what tells the expected sockets
    // apart.
    SetupApiPort port = record(enumerator, instanceId, QStringLiteral(R"(USB\VID_0403&PID_6001\A10K3XA)"));
    port.locationPaths = locationPaths;
    port.locationInformation = locationInformation;
    port.parentLocationPaths = parentLocationPaths;
    port.parentLocationInformation = parentLocationInformation;
    const SerialDevice d = serialDeviceFrom(port);
    QCOMPARE(d.socket, socket);
    QCOMPARE(d.socketLabel, label);
}

void TestPortDiscoveryWin::deviceInSocket_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("port"); // empty: the socket is empty
    QTest::newRow("as the system writes it") << kOnHub << "COM7";
    // The lookup must ignore case, since the same path in lower case has to find COM7.
    QTest::newRow("in another case") << kOnHub.toLower() << "COM7";
    // This is a leading part of kOnHub: a match must cover the whole path, or the hub would pass
    // for the device behind it.
    QTest::newRow("the hub itself") << "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"
                                    << "";
    QTest::newRow("a socket no device is in") << "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"
                                              << "";
    // COM1 has an empty socket too, so a plain comparison would find it; an empty location has to
    // match nothing.
    QTest::newRow("no location: not the devices without one") << ""
                                                              << "";
}

void TestPortDiscoveryWin::deviceInSocket() {
    QFETCH(QString, location);
    QFETCH(QString, port);
    // The first device keeps its empty socket, which the row without a location relies on.
    QList<SerialDevice> devices(2);
    devices[0].systemPath = QStringLiteral("COM1");
    devices[1].systemPath = QStringLiteral("COM7");
    devices[1].socket = kOnHub;
    // The leading :: reaches the free function; without it the name would mean this slot, which
    // takes no arguments. The result is null if no device matches.
    const SerialDevice *found = ::deviceInSocket(devices, location);
    // A null result becomes a null QString, which compares equal to the empty port of the row.
    QCOMPARE(found ? found->systemPath : QString(), port);
}

QTEST_GUILESS_MAIN(TestPortDiscoveryWin)
#include "tst_portdiscovery_win.moc"
