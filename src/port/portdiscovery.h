#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The serial devices the system reports, what each COM number opens, and the assignment of COM numbers to
// devices through the port map (the links <portMapDir>/COMn that devicePathFor() follows). Both front ends
// use this: the window's port box and `quillor-cli ports`/`map`.

// The COM numbers the window offers.
constexpr int kPortCount = 22;
// New USB and modem-class devices get numbers from here up; COM1 and COM2 keep the built-in serial ports.
constexpr int kFirstAutoPort = 3;

// A serial device the system reports.
struct SerialDevice {
    QString systemPath;  // "/dev/ttyUSB0"
    QString stablePath;  // "/dev/serial/by-id/usb-FTDI_..." for a USB device where the system has one, else
                         // systemPath
    QString description; // as the system knows them, or empty
    QString manufacturer;
    QString serialNumber;
    bool removable = false; // a USB or modem-class device (ttyUSB*, ttyACM*)
};

// The devices the system reports now.
QList<SerialDevice> detectSerialDevices();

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
// is there.
QString portTooltip(const PortDescription &port);

// Writes the port map link COMn -> device (replacing an old one); throws QuillorError with a text that names
// the failure.
void assignPort(int number, const QString &device, const QString &portMapDir);
// Removes the link COMn; no link is not an error. Throws QuillorError when it can't be removed.
void clearPort(int number, const QString &portMapDir);

// Gives each removable device that no COM number opens yet the lowest free number from kFirstAutoPort up.
// Returns the numbers assigned and their devices, in order.
QList<QPair<int, QString>> assignNewDevices(const QString &portMapDir, const QList<SerialDevice> &devices);
