#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The serial devices the system reports, what each COM number opens, and the assignment of COM numbers to
// devices through the port map (the links <portMapDir>/COMn that devicePathFor() follows). Both front ends
// use this: the window's port box and `quillor-cli ports`/`map`. On Windows, where the COM numbers are the
// system's own, there is no port map: assigning and clearing are refused, and new devices get no number here.
//
// The system query (detectSerialDevices) is kept apart from the rest, which works on a device list and
// folders given to it, so that what a number opens, its tooltip and the numbers given to new devices can be
// worked out for any list of devices.

// The COM numbers the window's list offers (its edit field takes any COM number).
constexpr int kPortCount = 22;
// The COM numbers there are: Windows numbers ports up to COM256 (a busy line's cables get COM30 and up), and
// the port map takes the same.
constexpr int kMaxComNumber = 256;
// New USB and modem-class devices get numbers from here up; COM1 and COM2 keep the built-in serial ports.
constexpr int kFirstAutoPort = 3;

// Where the system keeps stable names for USB serial devices: links that survive re-plugging.
inline QString defaultSerialByIdDir() {
    return QStringLiteral("/dev/serial/by-id");
}

// Where Linux keeps links named by the path to the socket a serial device is plugged into (the bus, the hub's
// ports): a name that stays with the socket, whichever cable is in it and whatever number the system gives
// it. Test seam: the environment variable QUILLOR_SERIAL_BY_PATH names another folder in its place, so that
// the real programs can be tested with sockets a test makes; nothing but port discovery reads it.
QString defaultSerialByPathDir();

// A station named by the socket its cable is in rather than by a port: "socket:<location>".
inline QString socketStationPrefix() {
    return QStringLiteral("socket:");
}

// A serial device the system reports.
struct SerialDevice {
    QString systemPath;  // "/dev/ttyUSB0"; on Windows "COM3"
    QString stablePath;  // "/dev/serial/by-id/usb-FTDI_..." for a USB device where the system has one, else
                         // systemPath
    QString description; // as the system knows them, or empty
    QString manufacturer;
    QString serialNumber;
    bool removable = false; // a USB or modem-class device (ttyUSB*, ttyACM*)
    // A Bluetooth link's port (Windows: a device under BTHENUM): a paired device over the air, not a cable
    // with an adapter on it. Never removable.
    bool bluetooth = false;
    // The socket it is plugged into, stable across re-plugging into that socket, or empty where the system
    // knows none (a built-in port without a path, a Bluetooth link). Linux: the name of its link in
    // /dev/serial/by-path, "pci-0000:00:14.0-usb-0:2.4:1.0-port0"; Windows: its first location path,
    // "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)".
    QString socket;
    // The socket as people read it: "USB 2.4" (Linux: the ports from the root hub down),
    // "Port_#0004.Hub_#0003" (Windows' location information); the socket itself where there is nothing
    // better; empty without one.
    QString socketLabel;
    // The other devices the system gives the same socket (their system paths), where it can't tell them apart
    // (ports of a multi-port box that carry no index of their own): then the socket names none of them.
    QStringList sharesSocketWith;
};

// The devices the system reports now, ordered by their system path (ttyUSB2 before ttyUSB10). On Linux,
// byPathDir is the folder of by-path links: each device gets its socket from there, and a device a link there
// leads to counts as reported even when the serial port listing misses it. Windows asks SetupAPI instead and
// does not use byPathDir.
QList<SerialDevice> detectSerialDevices(const QString &byPathDir = defaultSerialByPathDir());

// Orders devices by their system path, numbers in it by value (ttyUSB2 before ttyUSB10, COM2 before COM10),
// the same in every locale.
void sortBySystemPath(QList<SerialDevice> &devices);

// The link in byIdDir that leads to systemPath (compared by canonical path), or systemPath when none does.
QString stablePathFor(const QString &systemPath, const QString &byIdDir = defaultSerialByIdDir());

// The socket of a Linux device: the file name of the first link (by name) in byPathDir that leads to
// systemPath (compared by canonical path), or empty when none does.
QString socketFor(const QString &systemPath, const QString &byPathDir = defaultSerialByPathDir());
// How people read a Linux socket: "USB 2.4" for "pci-0000:00:14.0-usb-0:2.4:1.0-port0", with the interface
// and the port where the device has more than one ("USB 2.4, interface 1.1, port 1"); a name of another
// form as it is.
QString socketLabelFor(const QString &byPathName);

// The location of a station named "socket:<location>" (the prefix in any case), which may be empty; nothing
// for a station named by its port.
std::optional<QString> socketOfStation(const QString &station);
// Whether two locations name one socket: Windows location paths in any case; Linux by-path names exactly, but
// that a name with the USB revision ("-usbv2-") is the same as the one without.
bool sameSocket(const QString &a, const QString &b);
// The device in the socket at location among devices, or nullptr when that socket is empty or holds several
// devices that can't be told apart (never one of them: a station there could run another cable's adapter).
const SerialDevice *deviceInSocket(const QList<SerialDevice> &devices, const QString &location);
// Why the socket at location names no one device although devices are in it: "socket X holds COM5, COM6 ...
// alike: ..."; empty when it holds one device or none.
QString sharedSocketText(const QList<SerialDevice> &devices, const QString &location);
// Fills each device's sharesSocketWith: the others with the same socket.
void markSharedSockets(QList<SerialDevice> &devices);

// A USB or modem-class serial device (ttyUSB*, ttyACM*): one that comes and goes, and gets a COM number of
// its own.
bool isRemovableSerialPath(const QString &systemPath);

// What a COM number opens.
struct PortDescription {
    int number = 0;
    QString device;       // the path devicePathFor() gives
    bool mapped = false;  // a port map link names the device
    bool present = false; // the device exists
    // the detected device it opens, if any (points into the list given)
    const SerialDevice *detected = nullptr;
};

PortDescription describePort(int number, const QString &portMapDir, const QList<SerialDevice> &devices);

// The port box's tooltip for a COM number: the device path and what the system knows of it, or that nothing
// is there. On Windows: "COM3: USB Serial Port (FTDI, serial A10K3X)", "COM5: no device there".
QString portTooltip(const PortDescription &port);

// The COM numbers that open a device now: a device a port map link names and that exists, or a detected one.
// (The system's /dev/ttyS nodes exist whether or not a port is behind them; only detected ones count.)
QList<int> portsWithDevice(const QString &portMapDir, const QList<SerialDevice> &devices);

// "COM1, COM3": a list of COM numbers as text.
QString portNumbersText(const QList<int> &numbers);

// The port map link of a COM number: <portMapDir>/COMn.
QString portLinkPath(int number, const QString &portMapDir);

// Writes the port map link COMn -> device (replacing an old one); throws QuillorError with a text that names
// the failure. The number must be 1 to kMaxComNumber and the device a full path; the link is written whole
// (a new link renamed over the old one), and the folder is made when missing.
void assignPort(int number, const QString &device, const QString &portMapDir);
// Removes the link COMn; no link is not an error. Throws QuillorError when it can't be removed.
void clearPort(int number, const QString &portMapDir);

// Gives each removable device that no COM number opens yet the lowest free number of the window's list from
// kFirstAutoPort up (to kPortCount; numbers past the list are given by hand): one
// with no port map entry and whose built-in device is not a detected one. A device is named by its stable
// path. A number whose device has gone keeps its link, so the device gets its number back when it returns.
// Returns the numbers assigned and their devices, in order; throws QuillorError when a link can't be written.
QList<QPair<int, QString>> assignNewDevices(const QString &portMapDir, const QList<SerialDevice> &devices);
