// What each COM number opens, its tooltip and the numbers new devices get, worked out from port map links and
// device lists made in a temporary folder (files stand in for the device nodes; only their paths count).

#include "devicewatch.h"
#include "errors.h"
#include "openfailure.h"
#include "portdiscovery.h"
#include "portmap.h"
#include "setupapiport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char *const kFtdiId = "usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0";

// A folder with dev/ (the device stand-ins), by-id/ (links to them, relative as the system makes them) and
// ports/ (the port map).
class DeviceTree {
public:
    DeviceTree() {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("dev"));
        root.mkpath(QStringLiteral("by-id"));
        for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS9"}) {
            QFile node(root.filePath(QStringLiteral("dev/") + QLatin1String(name)));
            node.open(QIODevice::WriteOnly);
        }
        QFile::link(QStringLiteral("../dev/ttyUSB0"), byId() + QLatin1Char('/') + QLatin1String(kFtdiId));
    }

    QString path(const QString &relative) const { return QDir(dir.path()).filePath(relative); }
    QString byId() const { return path(QStringLiteral("by-id")); }
    QString portMap() const { return path(QStringLiteral("ports")); }
    QString expand(QString text) const { return text.replace(QStringLiteral("$T"), dir.path()); }

    // "ttyUSB0": the device dev/ttyUSB0 as the system would report it; "/dev/ttyS2": a device outside the
    // tree.
    SerialDevice device(const QString &name) const {
        SerialDevice d;
        d.systemPath = name.startsWith(QLatin1Char('/')) ? name : path(QStringLiteral("dev/") + name);
        d.stablePath = stablePathFor(d.systemPath, byId());
        d.removable = isRemovableSerialPath(d.systemPath);
        const QString base = QFileInfo(name).fileName();
        if (base == QLatin1String("ttyUSB0")) {
            d.description = QStringLiteral("FT232R USB UART");
            d.manufacturer = QStringLiteral("FTDI");
            d.serialNumber = QStringLiteral("A10K3X");
        } else if (base == QLatin1String("ttyUSB1")) {
            d.description = QStringLiteral("CP2102 USB to UART Bridge Controller");
            d.manufacturer = QStringLiteral("Silicon Labs");
        } else if (base.startsWith(QLatin1String("ttyS"))) {
            d.description = QStringLiteral("16550A");
        }
        return d;
    }

    QTemporaryDir dir;
};

QString quillorErrorOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const QuillorError &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestPortDiscovery : public QObject {
    Q_OBJECT
private slots:
    void table_data();
    void table();
    void devicesAreOrderedByNumber_data();
    void devicesAreOrderedByNumber();
    void assignmentIsTheLinkTheOpenFollows();
    void refusals_data();
    void refusals();
    void writeFailuresNameTheFile();
    void noAnswerSaysWhatWasTriedAndWhatToCheck_data();
    void noAnswerSaysWhatWasTriedAndWhatToCheck();
    void systemWatchTellsOfSerialDevicesOnly();
    void socketsFromByPathLinks_data();
    void socketsFromByPathLinks();
    void socketLabels_data();
    void socketLabels();
    void stationNames_data();
    void stationNames();
    void deviceInSocket_data();
    void deviceInSocket();
    void socketFollowsItsLink();
    void multiPortBoxOnWindows_data();
    void multiPortBoxOnWindows();
    void multiPortBoxByPath();
    void sharedSocketNamesNoPort();
};

void TestPortDiscovery::table_data() {
    QTest::addColumn<QStringList>("links");    // "COM3=$T/..." links made first; "COM3:file" a regular file
    QTest::addColumn<QStringList>("detected"); // devices the system reports
    QTest::addColumn<int>("number");           // the COM number looked at
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("opens");
    QTest::addColumn<QStringList>("assigned"); // "COM3=..." in order

    const QString ftdi = QStringLiteral("$T/by-id/") + QLatin1String(kFtdiId);
    QTest::newRow("new USB device gets COM3 by its by-id path")
        << QStringList{} << QStringList{"ttyUSB0"} << 3
        << "COM3: " + ftdi + " ($T/dev/ttyUSB0, FT232R USB UART, FTDI, serial A10K3X)" << ftdi
        << QStringList{"COM3=" + ftdi};
    QTest::newRow("device linked by hand under its tty name is not assigned again")
        << QStringList{"COM7=$T/dev/ttyUSB0"} << QStringList{"ttyUSB0"} << 7
        << "COM7: $T/dev/ttyUSB0 (FT232R USB UART, FTDI, serial A10K3X)"
        << "$T/dev/ttyUSB0" << QStringList{};
    QTest::newRow("vanished device keeps its link and its number")
        << QStringList{"COM3=$T/by-id/usb-gone-if00-port0"} << QStringList{"ttyUSB1", "ttyACM0"} << 3
        << "COM3: $T/by-id/usb-gone-if00-port0 - no device there (not plugged in?)"
        << "$T/by-id/usb-gone-if00-port0" << QStringList{"COM4=$T/dev/ttyUSB1", "COM5=$T/dev/ttyACM0"};
    QTest::newRow("detected built-in port keeps its number")
        << QStringList{} << QStringList{"/dev/ttyS2", "ttyUSB0"} << 3 << "COM3: /dev/ttyS2 (16550A)"
        << "/dev/ttyS2" << QStringList{"COM4=" + ftdi};
    QTest::newRow("built-in device is never assigned; present but unreported has no details")
        << QStringList{"COM1=$T/dev/ttyUSB1"} << QStringList{"ttyS9"} << 1 << "COM1: $T/dev/ttyUSB1"
        << "$T/dev/ttyUSB1" << QStringList{};
    QTest::newRow("link to a missing tty") << QStringList{"COM5=$T/dev/ttyUSB7"} << QStringList{} << 5
                                           << "COM5: $T/dev/ttyUSB7 - no device there (not plugged in?)"
                                           << "$T/dev/ttyUSB7" << QStringList{};
    QTest::newRow("a regular file in the port map takes its number but is not followed")
        << QStringList{"COM3:file"} << QStringList{"ttyUSB0"} << 4
        << "COM4: " + ftdi + " ($T/dev/ttyUSB0, FT232R USB UART, FTDI, serial A10K3X)" << ftdi
        << QStringList{"COM4=" + ftdi};
    QStringList full;
    for (int n = kFirstAutoPort; n <= kPortCount; ++n)
        full << QStringLiteral("COM%1=$T/dev/ttyS9").arg(n);
    QTest::newRow("no number left") << full << QStringList{"ttyUSB0", "ttyS9"} << 22
                                    << "COM22: $T/dev/ttyS9 (16550A)"
                                    << "$T/dev/ttyS9" << QStringList{};
    const bool ttyS21 = QFileInfo::exists(QStringLiteral("/dev/ttyS21"));
    QTest::newRow("no link: the built-in device")
        << QStringList{} << QStringList{} << 22
        << (ttyS21 ? QStringLiteral("COM22: /dev/ttyS21")
                   : QStringLiteral("COM22: /dev/ttyS21 - no device there"))
        << "/dev/ttyS21" << QStringList{};
}

void TestPortDiscovery::table() {
    QFETCH(QStringList, links);
    QFETCH(QStringList, detected);
    QFETCH(int, number);
    QFETCH(QString, tooltip);
    QFETCH(QString, opens);
    QFETCH(QStringList, assigned);
    DeviceTree t;
    QVERIFY(QDir().mkpath(t.portMap()));
    for (const QString &link : std::as_const(links)) {
        const QString name = link.section(QLatin1Char('='), 0, 0);
        if (link.endsWith(QLatin1String(":file"))) {
            QFile file(QDir(t.portMap()).filePath(link.section(QLatin1Char(':'), 0, 0)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(
                QFile::link(t.expand(link.section(QLatin1Char('='), 1)), QDir(t.portMap()).filePath(name)));
        }
    }
    QList<SerialDevice> devices;
    for (const QString &name : std::as_const(detected))
        devices << t.device(name);

    QStringList got;
    for (const auto &[n, device] : assignNewDevices(t.portMap(), devices))
        got << QStringLiteral("COM%1=%2").arg(n).arg(device);
    QStringList want;
    for (const QString &a : std::as_const(assigned))
        want << t.expand(a);
    QCOMPARE(got, want);
    // Looking again finds nothing new.
    QVERIFY(assignNewDevices(t.portMap(), devices).isEmpty());

    const PortDescription port = describePort(number, t.portMap(), devices);
    QCOMPARE(port.device, t.expand(opens));
    QCOMPARE(devicePathFor(number, t.portMap()), t.expand(opens));
    QCOMPARE(portTooltip(port), t.expand(tooltip));

    // Every link made by hand is still there, a dangling one included.
    for (const QString &link : std::as_const(links)) {
        if (!link.endsWith(QLatin1String(":file")))
            QCOMPARE(
                QFileInfo(QDir(t.portMap()).filePath(link.section(QLatin1Char('='), 0, 0))).symLinkTarget(),
                t.expand(link.section(QLatin1Char('='), 1)));
    }
}

// New devices get their numbers in this order, and the port box lists them so: by the number in the name, in
// any locale (the tests run in the C locale, where a collator compares as plain text).
void TestPortDiscovery::devicesAreOrderedByNumber_data() {
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<QStringList>("ordered");
    QTest::newRow("Linux") << QStringList{"/dev/ttyUSB10", "/dev/ttyS1", "/dev/ttyUSB2", "/dev/ttyACM0"}
                           << QStringList{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB2", "/dev/ttyUSB10"};
    QTest::newRow("Windows") << QStringList{"COM10", "COM3", "COM1", "COM21"}
                             << QStringList{"COM1", "COM3", "COM10", "COM21"};
    QTest::newRow("leading zeros and a number's end") << QStringList{"ttyX010", "ttyX9b", "ttyX9", "ttyX09"}
                                                      << QStringList{"ttyX09", "ttyX9", "ttyX9b", "ttyX010"};
}

void TestPortDiscovery::devicesAreOrderedByNumber() {
    QFETCH(QStringList, reported);
    QFETCH(QStringList, ordered);
    QList<SerialDevice> devices;
    for (const QString &path : reported) {
        SerialDevice d;
        d.systemPath = path;
        devices << d;
    }
    sortBySystemPath(devices);
    QStringList paths;
    for (const SerialDevice &d : devices)
        paths << d.systemPath;
    QCOMPARE(paths, ordered);
}

void TestPortDiscovery::assignmentIsTheLinkTheOpenFollows() {
    DeviceTree t;
    // The folder is made when missing, however deep.
    const QString map = t.path(QStringLiteral("a/b/ports"));
    assignPort(3, t.path(QStringLiteral("dev/ttyUSB0")), map);
    QCOMPARE(devicePathFor(3, map), t.path(QStringLiteral("dev/ttyUSB0")));
    // Assigning again replaces the link whole and leaves nothing else in the folder.
    assignPort(3, t.path(QStringLiteral("dev/ttyUSB1")), map);
    QCOMPARE(devicePathFor(3, map), t.path(QStringLiteral("dev/ttyUSB1")));
    QCOMPARE(QDir(map).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"COM3"});
    // A device that is not there yet may be assigned: it is found once it is plugged in.
    assignPort(22, QStringLiteral("/dev/serial/by-id/usb-not-yet-if00-port0"), map);
    QCOMPARE(devicePathFor(22, map), QStringLiteral("/dev/serial/by-id/usb-not-yet-if00-port0"));
    QCOMPARE(portsWithDevice(map, {}), QList<int>{3});

    clearPort(3, map);
    QCOMPARE(devicePathFor(3, map), QStringLiteral("/dev/ttyS2"));
    clearPort(3, map); // nothing to clear is not an error
    QVERIFY(!QFileInfo(portLinkPath(3, map)).isSymLink());
}

void TestPortDiscovery::refusals_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("error");
    QTest::newRow("COM0") << 0 << "/dev/ttyUSB0"
                          << "There is no COM0: the port numbers are COM1 to COM256.";
    QTest::newRow("COM257") << 257 << "/dev/ttyUSB0"
                            << "There is no COM257: the port numbers are COM1 to COM256.";
    QTest::newRow("negative") << -1 << "/dev/ttyUSB0"
                              << "There is no COM-1: the port numbers are COM1 to COM256.";
    QTest::newRow("bare name")
        << 3 << "ttyUSB0"
        << "\"ttyUSB0\" is not a device path: give the full path, such as /dev/ttyUSB0.";
    QTest::newRow("relative path") << 3 << "../ttyUSB0"
                                   << "\"../ttyUSB0\" is not a device path: give the full path, such as "
                                      "/dev/ttyUSB0.";
    QTest::newRow("empty") << 3 << ""
                           << "\"\" is not a device path: give the full path, such as /dev/ttyUSB0.";
}

void TestPortDiscovery::refusals() {
    QFETCH(int, number);
    QFETCH(QString, device);
    QFETCH(QString, error);
    DeviceTree t;
    QCOMPARE(quillorErrorOf([&] { assignPort(number, device, t.portMap()); }), error);
    // Nothing was written.
    QVERIFY(QDir(t.portMap()).isEmpty());
    if (number < 1 || number > kMaxComNumber)
        QCOMPARE(quillorErrorOf([&] { clearPort(number, t.portMap()); }), error);
}

void TestPortDiscovery::writeFailuresNameTheFile() {
    DeviceTree t;
    // The port map folder is a file.
    const QString file = t.path(QStringLiteral("dev/ttyS9"));
    QVERIFY(
        quillorErrorOf([&] {
            assignPort(3, QStringLiteral("/dev/ttyUSB0"), file);
        }).startsWith(QStringLiteral("Cannot create the port map folder ") + file + QStringLiteral(": ")));
    // COM3 is a folder: the new link can't replace it, and the temporary one is gone.
    QVERIFY(QDir().mkpath(t.portMap() + QStringLiteral("/COM3/x")));
    QCOMPARE(quillorErrorOf([&] { assignPort(3, QStringLiteral("/dev/ttyUSB0"), t.portMap()); }),
             QStringLiteral("Cannot write the port map link %1/COM3: Is a directory").arg(t.portMap()));
    QCOMPARE(
        QDir(t.portMap()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"COM3"});
    QCOMPARE(quillorErrorOf([&] { clearPort(3, t.portMap()); }),
             QStringLiteral("Cannot remove the port map link %1/COM3: Is a directory").arg(t.portMap()));
}

void TestPortDiscovery::noAnswerSaysWhatWasTriedAndWhatToCheck_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("flow");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain")
        << 3 << 19200 << false
        << "no answer at 19200 8N1 on /dev/ttyUSB0: check the adapter's speed (quillor-cli find "
           "COM3 tries every speed), its power and the cable.";
    QTest::newRow("flow control")
        << 1 << 9600 << true
        << "no answer at 9600 8E2 on /dev/ttyUSB0: check the adapter's speed (quillor-cli "
           "find COM1 tries every speed), its power and the cable, which must carry CTS "
           "and RTS while Flow Control is on.";
}

void TestPortDiscovery::noAnswerSaysWhatWasTriedAndWhatToCheck() {
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(bool, flow);
    QFETCH(QString, text);
    LineSettings s;
    s.portNum = port;
    s.baudrate = baud;
    s.outCtsFlow = flow;
    if (flow) {
        s.parity = Parity::Even;
        s.stopbits = StopBits::Two;
    }
    QCOMPARE(noAnswerReason(s, QStringLiteral("/dev/ttyUSB0")), text);
}

// The system's watch on a device folder of the test's own: serial nodes and stable names coming and going are
// told, including in the folders of stable names made after the watch started; other nodes are not.
void TestPortDiscovery::systemWatchTellsOfSerialDevicesOnly() {
    if (!portMapInUse())
        QSKIP("this system announces devices by notifications, not as nodes in a folder");
    QTemporaryDir dev;
    const QDir root(dev.path());
    auto *watch = DeviceWatch::forSystem(this, dev.path());
    const auto cleanUp = qScopeGuard([watch] { delete watch; });
    QSignalSpy told(watch, &DeviceWatch::changed);
    const auto touch = [&root](const QString &name) {
        QFile node(root.filePath(name));
        return node.open(QIODevice::WriteOnly);
    };
    // A notice comes once the change has settled; one is enough, a burst may come as one.
    const auto tellsOf = [&told](const char *what) {
        if (!told.wait(10000))
            qWarning("not told of: %s", what);
        const bool said = !told.isEmpty();
        told.clear();
        return said;
    };

    QVERIFY(touch(QStringLiteral("ttyUSB0")));
    QVERIFY(tellsOf("a new node"));
    QVERIFY(root.mkpath(QStringLiteral("serial/by-id")));
    QVERIFY(tellsOf("the folders of stable names"));
    QVERIFY(
        QFile::link(QStringLiteral("../../ttyUSB0"), root.filePath(QStringLiteral("serial/by-id/usb-A"))));
    QVERIFY(tellsOf("a stable name"));
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB0"), root.filePath(QStringLiteral("serial/by-id/.tmp"))));
    QVERIFY(tellsOf("a temporary stable name"));
    QVERIFY(QFile::rename(root.filePath(QStringLiteral("serial/by-id/.tmp")),
                          root.filePath(QStringLiteral("serial/by-id/usb-B"))));
    QVERIFY(tellsOf("a stable name renamed into place"));
    QVERIFY(QDir(root.filePath(QStringLiteral("serial/by-id"))).removeRecursively());
    QVERIFY(tellsOf("the stable names gone"));
    QVERIFY(root.mkpath(QStringLiteral("serial/by-id")));
    QVERIFY(tellsOf("the folder of stable names again"));
    QVERIFY(
        QFile::link(QStringLiteral("../../ttyACM0"), root.filePath(QStringLiteral("serial/by-id/usb-C"))));
    QVERIFY(tellsOf("a stable name in the new folder"));
    QVERIFY(QFile::remove(root.filePath(QStringLiteral("ttyUSB0"))));
    QVERIFY(tellsOf("a node removed"));

    // Nodes of other devices: nothing is told (given three times the time a notice takes to settle).
    QVERIFY(touch(QStringLiteral("loop7")));
    QVERIFY(root.mkdir(QStringLiteral("input")));
    QVERIFY(!told.wait(1500));
}

// udev's names of sockets: a device on port 4 of a hub on root port 2, and the same again with its USB
// revision.
const char *const kHubSocket = "pci-0000:00:14.0-usb-0:2.4:1.0-port0";
const char *const kHubSocketWithRevision = "pci-0000:00:14.0-usbv2-0:2.4:1.0-port0";

// The sockets discovery gives the devices the by-path links of a folder of the test's own lead to (relative,
// as the system makes them): a device with two links, one with one, a link that leads nowhere, and a device
// no link leads to.
void TestPortDiscovery::socketsFromByPathLinks_data() {
    QTest::addColumn<QString>("device"); // in the tree's dev/
    QTest::addColumn<QString>("socket"); // empty: not among the devices
    QTest::addColumn<QString>("label");
    QTest::newRow("two links: the first by name") << "ttyUSB0" << kHubSocket << "USB 2.4";
    QTest::newRow("one function of a composite device") << "ttyACM0"
                                                        << "pci-0000:00:14.0-usb-0:3:1.2"
                                                        << "USB 3, interface 1.2";
    QTest::newRow("a built-in port") << "ttyS9"
                                     << "pci-0000:00:16.3"
                                     << "pci-0000:00:16.3";
    QTest::newRow("no link") << "ttyUSB1"
                             << ""
                             << "";
}

void TestPortDiscovery::socketsFromByPathLinks() {
    QFETCH(QString, device);
    QFETCH(QString, socket);
    QFETCH(QString, label);
    DeviceTree tree;
    const QDir byPath(tree.path(QStringLiteral("by-path")));
    QVERIFY(byPath.mkpath(QStringLiteral(".")));
    for (const auto &[name, target] : {std::pair{kHubSocketWithRevision, "../dev/ttyUSB0"},
                                       {kHubSocket, "../dev/ttyUSB0"},
                                       {"pci-0000:00:14.0-usb-0:3:1.2", "../dev/ttyACM0"},
                                       {"pci-0000:00:16.3", "../dev/ttyS9"},
                                       {"pci-0000:00:14.0-usb-0:1:1.0-port0", "../dev/ttyUSB7"}})
        QVERIFY(QFile::link(QLatin1String(target), byPath.filePath(QLatin1String(name))));

    const QList<SerialDevice> devices = detectSerialDevices(byPath.path());
    const QString path = QFileInfo(tree.path(QStringLiteral("dev/") + device)).canonicalFilePath();
    const SerialDevice *found = nullptr;
    for (const SerialDevice &d : devices) {
        if (d.systemPath == path)
            found = &d;
        // The link that leads nowhere is no device, and no socket.
        QVERIFY2(!d.socket.endsWith(QLatin1String("usb-0:1:1.0-port0")), qPrintable(d.systemPath));
    }
    QCOMPARE(found != nullptr, !socket.isEmpty());
    if (found) {
        QCOMPARE(found->socket, socket);
        QCOMPARE(found->socketLabel, label);
        QCOMPARE(socketFor(path, byPath.path()), socket);
    }
}

void TestPortDiscovery::socketLabels_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::newRow("root port") << "pci-0000:00:14.0-usb-0:1:1.0-port0"
                               << "USB 1";
    QTest::newRow("behind a hub") << kHubSocket << "USB 2.4";
    QTest::newRow("behind two hubs, with the USB revision") << "pci-0000:00:14.0-usbv3-0:2.4.1:1.0-port0"
                                                            << "USB 2.4.1";
    QTest::newRow("an ACM device's data interface, no port suffix") << "pci-0000:00:14.0-usb-0:3:1.2"
                                                                    << "USB 3, interface 1.2";
    QTest::newRow("the second port of a two-port chip") << "pci-0000:00:14.0-usb-0:1.3:1.1-port1"
                                                        << "USB 1.3, interface 1.1, port 1";
    QTest::newRow("not a USB path") << "platform-serial8250:1"
                                    << "platform-serial8250:1";
}

void TestPortDiscovery::socketLabels() {
    QFETCH(QString, name);
    QFETCH(QString, label);
    QCOMPARE(socketLabelFor(name), label);
}

void TestPortDiscovery::stationNames_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("bySocket");
    QTest::addColumn<QString>("location");
    QTest::newRow("socket") << QStringLiteral("socket:") + kHubSocket << true << kHubSocket;
    QTest::newRow("prefix in capitals") << QStringLiteral("SOCKET:") + kHubSocket << true << kHubSocket;
    QTest::newRow("no location") << "socket:" << true << "";
    QTest::newRow("COM number") << "COM3" << false << "";
    QTest::newRow("device path") << "/dev/ttyUSB0" << false << "";
}

void TestPortDiscovery::stationNames() {
    QFETCH(QString, station);
    QFETCH(bool, bySocket);
    QFETCH(QString, location);
    const std::optional<QString> socket = socketOfStation(station);
    QCOMPARE(socket.has_value(), bySocket);
    QCOMPARE(socket.value_or(QString()), location);
}

void TestPortDiscovery::deviceInSocket_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("device"); // empty: the socket is empty
    QTest::newRow("the device in it") << kHubSocket << "/dev/ttyUSB3";
    QTest::newRow("another socket") << "pci-0000:00:14.0-usb-0:3:1.2"
                                    << "/dev/ttyACM0";
    QTest::newRow("the name with the USB revision") << kHubSocketWithRevision << "/dev/ttyUSB3";
    QTest::newRow("another revision") << "pci-0000:00:14.0-usbv3-0:2.4:1.0-port0"
                                      << "/dev/ttyUSB3";
    QTest::newRow("a name in another case: another name") << QString::fromLatin1(kHubSocket).toUpper() << "";
    QTest::newRow("a socket no device is in") << "pci-0000:00:14.0-usb-0:1:1.0-port0"
                                              << "";
    QTest::newRow("no location: not the devices without a socket") << ""
                                                                   << "";
}

void TestPortDiscovery::deviceInSocket() {
    QFETCH(QString, location);
    QFETCH(QString, device);
    QList<SerialDevice> devices(3);
    devices[0].systemPath = QStringLiteral("/dev/ttyS0");
    devices[1].systemPath = QStringLiteral("/dev/ttyUSB3");
    devices[1].socket = QLatin1String(kHubSocket);
    devices[2].systemPath = QStringLiteral("/dev/ttyACM0");
    devices[2].socket = QStringLiteral("pci-0000:00:14.0-usb-0:3:1.2");
    const SerialDevice *found = ::deviceInSocket(devices, location);
    QCOMPARE(found ? found->systemPath : QString(), device);
}

// A station's lookup as the cable moves: in its socket, out, and back under another number.
void TestPortDiscovery::socketFollowsItsLink() {
    DeviceTree tree;
    const QDir byPath(tree.path(QStringLiteral("by-path")));
    QVERIFY(byPath.mkpath(QStringLiteral(".")));
    const QString link = byPath.filePath(QLatin1String(kHubSocket));
    const auto inSocket = [&] {
        const QList<SerialDevice> devices = detectSerialDevices(byPath.path());
        const SerialDevice *d = ::deviceInSocket(devices, QLatin1String(kHubSocket));
        return d ? QFileInfo(d->systemPath).fileName() : QString();
    };
    QVERIFY(QFile::link(QStringLiteral("../dev/ttyUSB0"), link));
    QCOMPARE(inSocket(), QStringLiteral("ttyUSB0"));
    QVERIFY(QFile::remove(tree.path(QStringLiteral("dev/ttyUSB0"))));
    QCOMPARE(inSocket(), QString());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QStringLiteral("../dev/ttyUSB1"), link));
    QCOMPARE(inSocket(), QStringLiteral("ttyUSB1"));
}

// A 4-port USB serial box on port 4 of a hub, as SetupAPI reports its ports (COM31 to COM34, numbers a busy
// line's cables get): they have no location path of their own, only their parent's, the box's USB device.
namespace {

const QString kBoxPath = QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)");
const QString kBoxPlace = QStringLiteral("Port_#0004.Hub_#0003");

QList<SetupApiPort> boxPorts(const QString &enumerator, const QStringList &instanceIds,
                             const QString &parentId) {
    QList<SetupApiPort> ports;
    for (qsizetype i = 0; i < instanceIds.size(); ++i) {
        SetupApiPort p;
        p.portName = QStringLiteral("COM%1").arg(31 + i);
        p.description = QStringLiteral("USB Serial Port");
        p.enumerator = enumerator;
        p.instanceId = instanceIds[i];
        p.parentInstanceId = parentId;
        p.locationInformation = QStringLiteral("0000.0014.0000.004.000.000.000.000.000");
        p.parentLocationPaths = QStringList{kBoxPath};
        p.parentLocationInformation = kBoxPlace;
        ports << p;
    }
    return ports;
}

} // namespace

void TestPortDiscovery::multiPortBoxOnWindows_data() {
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QStringList>("instanceIds"); // of COM31, COM32, ...
    QTest::addColumn<QString>("parentId");
    QTest::addColumn<QStringList>("interfaces"); // each port's, as its socket ends; empty: they share one
    // The FTDI driver's ports of an FT4232H: the channel letter after the serial number.
    QTest::newRow("FTDI FT4232H, channels A to D")
        << "FTDIBUS"
        << QStringList{R"(FTDIBUS\VID_0403+PID_6011+FT4ABCDA\0000)",
                       R"(FTDIBUS\VID_0403+PID_6011+FT4ABCDB\0000)",
                       R"(FTDIBUS\VID_0403+PID_6011+FT4ABCDC\0000)",
                       R"(FTDIBUS\VID_0403+PID_6011+FT4ABCDD\0000)"}
        << R"(USB\VID_0403&PID_6011\FT4ABCD)" << QStringList{"0", "1", "2", "3"};
    // The functions of a composite device (a CP2108), listed out of order: each keeps its own interface.
    QTest::newRow("CP2108, interfaces of a composite device")
        << "USB"
        << QStringList{R"(USB\VID_10C4&PID_EA71&MI_02\7&2A3B4C5D&0&0002)",
                       R"(USB\VID_10C4&PID_EA71&MI_00\7&2A3B4C5D&0&0000)",
                       R"(USB\VID_10C4&PID_EA71&MI_03\7&2A3B4C5D&0&0003)",
                       R"(USB\VID_10C4&PID_EA71&MI_01\7&2A3B4C5D&0&0001)"}
        << R"(USB\VID_10C4&PID_EA71\B4F8C2D1)" << QStringList{"2", "0", "3", "1"};
    // A vendor's bus driver whose ports say nothing of which they are.
    QTest::newRow("vendor bus driver, ports without an index")
        << "MXUPORT"
        << QStringList{R"(MXUPORT\UPORT1450&PORT\0001)", R"(MXUPORT\UPORT1450&PORT\0002)",
                       R"(MXUPORT\UPORT1450&PORT\0003)", R"(MXUPORT\UPORT1450&PORT\0004)"}
        << R"(USB\VID_110A&PID_1450\TBBGB1234567)" << QStringList{};
    QTest::newRow("FTDI without a serial number: no channel letter")
        << "FTDIBUS"
        << QStringList{R"(FTDIBUS\VID_0403+PID_6011+5&1A2B3C4D&0&4\0000)",
                       R"(FTDIBUS\VID_0403+PID_6011+5&1A2B3C4D&0&4\0001)"}
        << R"(USB\VID_0403&PID_6011\5&1A2B3C4D&0&4)" << QStringList{};
}

// Each port of the box gets a socket of its own, the box's path and its interface, which no other port
// resolves to and which stays with the port when the box is plugged in again (whatever order the system
// lists the ports in); where the ports can't be told apart, their shared socket names none of them.
void TestPortDiscovery::multiPortBoxOnWindows() {
    QFETCH(QString, enumerator);
    QFETCH(QStringList, instanceIds);
    QFETCH(QString, parentId);
    QFETCH(QStringList, interfaces);
    const QList<SetupApiPort> ports = boxPorts(enumerator, instanceIds, parentId);
    QList<SetupApiPort> reversed(ports.rbegin(), ports.rend());
    for (const QList<SetupApiPort> &listing : {ports, reversed}) {
        const QList<SerialDevice> devices = serialDevicesFrom(listing);
        QCOMPARE(devices.size(), instanceIds.size());
        QStringList sockets;
        for (qsizetype i = 0; i < devices.size(); ++i) {
            const SerialDevice &d = devices[i];
            QCOMPARE(d.systemPath, QStringLiteral("COM%1").arg(31 + i));
            QVERIFY(d.removable);
            sockets << d.socket;
            if (interfaces.isEmpty()) {
                QCOMPARE(d.socket, kBoxPath);
                QCOMPARE(d.sharesSocketWith.size(), devices.size() - 1);
                QVERIFY(!d.sharesSocketWith.contains(d.systemPath));
                continue;
            }
            QCOMPARE(d.socket, kBoxPath + QStringLiteral("#USBMI(%1)").arg(interfaces[i]));
            QCOMPARE(d.socketLabel, kBoxPlace + QStringLiteral(", interface %1").arg(interfaces[i]));
            QCOMPARE(d.sharesSocketWith, QStringList());
            // Its socket, as a station names it (in any case on Windows), finds it and no other.
            const SerialDevice *found = ::deviceInSocket(devices, d.socket);
            QCOMPARE(found ? found->systemPath : QString(), d.systemPath);
            QCOMPARE(sharedSocketText(devices, d.socket), QString());
        }
        if (interfaces.isEmpty()) {
            // Never the lowest COM number: none, and words that name them all.
            QVERIFY(!::deviceInSocket(devices, kBoxPath));
            const QString why = sharedSocketText(devices, kBoxPath);
            QVERIFY2(why.contains(QStringLiteral("COM31, COM32")) &&
                         why.contains(QStringLiteral("name their stations by port")),
                     qPrintable(why));
        } else {
            QCOMPARE(QSet<QString>(sockets.begin(), sockets.end()).size(), sockets.size());
            // The box itself is no station's socket.
            QVERIFY(!::deviceInSocket(devices, kBoxPath));
            QCOMPARE(sharedSocketText(devices, kBoxPath), QString());
        }
    }
    // A port alone on its parent's path keeps the path as its socket: a one-port cable's station stays.
    const QList<SerialDevice> one = serialDevicesFrom(ports.mid(0, 1));
    QCOMPARE(one.first().socket, kBoxPath);
    QCOMPARE(one.first().socketLabel, kBoxPlace);
    QCOMPARE(::deviceInSocket(one, kBoxPath), &one.first());
}

// Linux names each port of a 4-port FTDI box by its interface (":1.0" to ":1.3"): four sockets, each finding
// its own port.
void TestPortDiscovery::multiPortBoxByPath() {
    DeviceTree tree;
    const QDir byPath(tree.path(QStringLiteral("by-path")));
    QVERIFY(byPath.mkpath(QStringLiteral(".")));
    QStringList names;
    for (int i = 0; i < 4; ++i) {
        const QString device = QStringLiteral("ttyUSB%1").arg(10 + i);
        QVERIFY(QFile(tree.path(QStringLiteral("dev/") + device)).open(QIODevice::WriteOnly));
        names << QStringLiteral("pci-0000:00:14.0-usb-0:2.4:1.%1-port0").arg(i);
        QVERIFY(QFile::link(QStringLiteral("../dev/") + device, byPath.filePath(names.last())));
        // And again with the USB revision, as udev links it too.
        QVERIFY(
            QFile::link(QStringLiteral("../dev/") + device,
                        byPath.filePath(QStringLiteral("pci-0000:00:14.0-usbv2-0:2.4:1.%1-port0").arg(i))));
    }
    const QList<SerialDevice> devices = detectSerialDevices(byPath.path());
    for (int i = 0; i < 4; ++i) {
        const QString path =
            QFileInfo(tree.path(QStringLiteral("dev/ttyUSB%1").arg(10 + i))).canonicalFilePath();
        const SerialDevice *found = ::deviceInSocket(devices, names[i]);
        QVERIFY2(found, qPrintable(names[i]));
        QCOMPARE(found->systemPath, path);
        QCOMPARE(found->sharesSocketWith, QStringList());
        // The first interface is the device's own, as for a one-port cable.
        QCOMPARE(found->socketLabel,
                 i == 0 ? QStringLiteral("USB 2.4") : QStringLiteral("USB 2.4, interface 1.%1").arg(i));
    }
}

// Two devices that the system gives one socket (here two by-path links that name one socket, the one with
// the USB revision, to two devices): the socket names neither, and says why.
void TestPortDiscovery::sharedSocketNamesNoPort() {
    DeviceTree tree;
    const QDir byPath(tree.path(QStringLiteral("by-path")));
    QVERIFY(byPath.mkpath(QStringLiteral(".")));
    QVERIFY(QFile::link(QStringLiteral("../dev/ttyUSB0"), byPath.filePath(QLatin1String(kHubSocket))));
    QVERIFY(QFile::link(QStringLiteral("../dev/ttyUSB1"),
                        byPath.filePath(QLatin1String(kHubSocketWithRevision))));
    const QList<SerialDevice> devices = detectSerialDevices(byPath.path());
    int sharing = 0;
    for (const SerialDevice &d : devices)
        sharing += d.sharesSocketWith.size();
    QCOMPARE(sharing, 2);
    QVERIFY(!::deviceInSocket(devices, QLatin1String(kHubSocket)));
    QVERIFY(sharedSocketText(devices, QLatin1String(kHubSocket)).contains(QStringLiteral("ttyUSB0")));
}

QTEST_GUILESS_MAIN(TestPortDiscovery)
#include "tst_portdiscovery.moc"
