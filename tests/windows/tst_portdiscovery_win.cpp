// How a port that SetupAPI reports is read: records shaped like those of real devices (FTDI, CH340, usbser, a
// composite USB device, a built-in port, a Bluetooth link).

#include "portdiscovery_win.h"

#include <QTest>

class TestPortDiscoveryWin : public QObject {
    Q_OBJECT
private slots:
    void readsTheRecord_data();
    void readsTheRecord();
};

void TestPortDiscoveryWin::readsTheRecord_data() {
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QString>("instanceId");
    QTest::addColumn<QString>("parentInstanceId");
    QTest::addColumn<bool>("removable");
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<QString>("serialNumber");
    QTest::newRow("FTDI") << "FTDIBUS"
                          << R"(FTDIBUS\VID_0403+PID_6001+A10K3XA\0000)"
                          << R"(USB\VID_0403&PID_6001\A10K3XA)" << true << false << "A10K3X";
    QTest::newRow("CH340, no serial number") << "USB"
                                             << R"(USB\VID_1A86&PID_7523\5&2C8D0A3B&0&2)"
                                             << R"(USB\ROOT_HUB30\4&1A2B3C4D&0&0)" << true << false << "";
    QTest::newRow("usbser") << "USB"
                            << R"(USB\VID_2341&PID_0043\75735323331351F0A1C1)"
                            << "" << true << false << "75735323331351F0A1C1";
    QTest::newRow("one function of a composite device")
        << "USB"
        << R"(USB\VID_2E8A&PID_000A&MI_00\6&3A4B5C6D&0&0000)"
        << R"(USB\VID_2E8A&PID_000A\E6614C311B7E6F2D)" << true << false << "E6614C311B7E6F2D";
    QTest::newRow("built-in port") << "ACPI"
                                   << R"(ACPI\PNP0501\1)"
                                   << R"(ACPI\PNP0A08\0)" << false << false << "";
    QTest::newRow("Bluetooth link, incoming")
        << "BTHENUM"
        << R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\7&1D5B7C6A&0&000000000000_00000000)"
        << R"(BTH\MS_BTHBRB\6&2F3E4D5C&0&1)" << false << true << "";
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
    const SerialDevice d =
        serialDeviceFrom({QStringLiteral("COM7"), QStringLiteral("a port"), QStringLiteral("a maker"),
                          enumerator, instanceId, parentInstanceId});
    QCOMPARE(d.systemPath, QStringLiteral("COM7"));
    QCOMPARE(d.stablePath, QStringLiteral("COM7"));
    // --ports auto takes the removable ones: never a paired Bluetooth device.
    QCOMPARE(d.removable, removable);
    QCOMPARE(d.bluetooth, bluetooth);
    QCOMPARE(d.serialNumber, serialNumber);
}

QTEST_GUILESS_MAIN(TestPortDiscoveryWin)
#include "tst_portdiscovery_win.moc"
