// The serial devices on Linux (QSerialPortInfo, the by-id links udev makes) and the port map's links.

#include "portdiscovery.h"

#include "errors.h"
#include "portmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

// Two names of one device compare equal by their canonical path; a path that leads nowhere compares as
// written.
QString identity(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QString systemText(int error) {
    // strerror() gives its text in the locale's encoding, so it is read as such and not as UTF-8.
    return QString::fromLocal8Bit(std::strerror(error));
}

// Runs first in assignPort() and clearPort(), so a number such as 0 or 257 throws before a link
// path is built or the disk is touched.
void requirePortNumber(int number) {
    if (number < 1 || number > kMaxComNumber)
        throw QuillorError(QStringLiteral("There is no COM%1: the port numbers are COM1 to COM%2.")
                               .arg(number)
                               .arg(kMaxComNumber)
                               .toStdString());
}

bool hasMapEntry(int number, const QString &portMapDir) {
    const QFileInfo entry(portLinkPath(number, portMapDir));
    // exists() follows the link and is false when its device has gone; isSymLink() still sees the
    // link. Both are asked, so the number of an unplugged adapter stays taken, as does one blocked
    // by a plain file.
    return entry.isSymLink() || entry.exists();
}

} // namespace

QList<SerialDevice> detectSerialDevices(const QString &byPathDir) {
    QList<SerialDevice> devices;
    // Identities of the devices added so far. add() fills it in both passes, so two by-path links
    // to one device (the "-usb-" and the "-usbv2-" name) add it once.
    QSet<QString> listed;
    auto add = [&](const QString &systemPath) {
        SerialDevice d;
        d.systemPath = systemPath;
        d.stablePath = stablePathFor(d.systemPath);
        d.removable = isRemovableSerialPath(d.systemPath);
        d.socket = socketFor(d.systemPath, byPathDir);
        d.socketLabel = d.socket.isEmpty() ? QString() : socketLabelFor(d.socket);
        listed << identity(systemPath);
        devices << d;
        // Points into the list: good only until the next add(), which may move the elements.
        return &devices.last();
    };
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        SerialDevice *d = add(info.systemLocation());
        d->description = info.description();
        d->manufacturer = info.manufacturer();
        d->serialNumber = info.serialNumber();
    }
    // udev links serial devices only into by-path; one the listing missed is a serial device all the same.
    if (!byPathDir.isEmpty()) {
        // QDir::System is needed here: the links lead to device nodes, which QDir::Files alone
        // leaves out.
        const QFileInfoList links = QDir(byPathDir).entryInfoList(QDir::System | QDir::Files, QDir::Name);
        for (const QFileInfo &link : links) {
            const QString target = link.canonicalFilePath();
            if (link.isSymLink() && !target.isEmpty() && !listed.contains(target))
                add(target);
        }
    }
    // Sorted before marking, so that the paths in each sharesSocketWith come out in the same
    // order.
    sortBySystemPath(devices);
    markSharedSockets(devices);
    return devices;
}

bool sameSocket(const QString &a, const QString &b) {
    // udev links a USB device twice, the second time with the USB revision in the path ("usbv2-0:2.4:1.0"),
    // which changes with the device in the socket, not with the socket.
    static const QRegularExpression revision(QStringLiteral("-usbv[0-9]+-"));
    // replace() changes its string in place, hence the copies. "pci-0000:00:14.0-usbv2-0:2.4:1.0"
    // becomes "pci-0000:00:14.0-usb-0:2.4:1.0" and so equals the name without the revision.
    return a == b || QString(a).replace(revision, QStringLiteral("-usb-")) ==
                         QString(b).replace(revision, QStringLiteral("-usb-"));
}

PortDescription describePort(int number, const QString &portMapDir, const QList<SerialDevice> &devices) {
    PortDescription d;
    d.number = number;
    d.device = devicePathFor(number, portMapDir);
    // True for a link whose device has gone, too: mapped without present is what portTooltip()
    // words as "not plugged in?".
    d.mapped =
        number >= 1 && !portMapDir.isEmpty() && QFileInfo(portLinkPath(number, portMapDir)).isSymLink();
    d.present = QFileInfo::exists(d.device);
    const QString opened = identity(d.device);
    for (const SerialDevice &device : devices) {
        // The path may be the system name, the by-id name or some other link to the same node; the
        // identities catch the last case.
        if (device.systemPath == d.device || device.stablePath == d.device ||
            identity(device.systemPath) == opened) {
            // The caller's list must outlive the description and not be sorted or changed
            // meanwhile.
            d.detected = &device;
            d.present = true;
            break;
        }
    }
    return d;
}

QString portTooltip(const PortDescription &port) {
    const QString head = QStringLiteral("COM%1: %2").arg(port.number).arg(port.device);
    if (!port.present) {
        // A link whose device has gone is most often an adapter that is not plugged in.
        return port.mapped ? head + QStringLiteral(" - no device there (not plugged in?)")
                           : head + QStringLiteral(" - no device there");
    }
    QStringList known;
    if (const SerialDevice *d = port.detected) {
        // Shown only where the number opens the device by another name: "COM3:
        // /dev/serial/by-id/usb-X (/dev/ttyUSB0, serial A10K3X)".
        if (d->systemPath != port.device)
            known << d->systemPath;
        if (!d->description.isEmpty())
            known << d->description;
        if (!d->manufacturer.isEmpty())
            known << d->manufacturer;
        if (!d->serialNumber.isEmpty())
            known << QStringLiteral("serial ") + d->serialNumber;
    }
    return known.isEmpty()
               ? head
               : head + QStringLiteral(" (") + known.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void assignPort(int number, const QString &device, const QString &portMapDir) {
    requirePortNumber(number);
    // Only the form is checked, so a device that is not plugged in can be assigned. A relative
    // target would be resolved from the port map folder, and a zero character would cut the path
    // short in symlink().
    if (device.isEmpty() || !device.startsWith(QLatin1Char('/')) || device.contains(QChar(0)))
        throw QuillorError(
            QStringLiteral("\"%1\" is not a device path: give the full path, such as /dev/ttyUSB0.")
                .arg(device)
                .toStdString());
    if (portMapDir.isEmpty())
        throw QuillorError("No port map folder is set.");

    // With an error_code the failure comes back as a value and can be thrown as QuillorError; a
    // folder that exists already is no error.
    std::error_code error;
    const std::filesystem::path dir(QFile::encodeName(portMapDir).toStdString());
    std::filesystem::create_directories(dir, error);
    if (error)
        throw QuillorError(QStringLiteral("Cannot create the port map folder %1: %2")
                               .arg(portMapDir, QString::fromLocal8Bit(error.message().c_str()))
                               .toStdString());

    // A new link renamed over the old one: a reader sees the old target or the new one, never no link.
    const QString link = portLinkPath(number, portMapDir);
    // In the same folder, because rename() can't cross file systems; the process id keeps two
    // programs writing one number apart.
    const QString temporary =
        QDir(portMapDir).filePath(QStringLiteral(".COM%1.%2.new").arg(number).arg(::getpid()));
    // A leftover of this name would make symlink() fail with EEXIST, so it is removed first;
    // usually there is none, and the result is ignored.
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    if (::symlink(QFile::encodeName(device).constData(), temporaryName.constData()) != 0) {
        const int why = errno;
        throw QuillorError(QStringLiteral("Cannot write the port map link %1: %2")
                               .arg(temporary, systemText(why))
                               .toStdString());
    }
    // rename() replaces the link COMn itself, not the device it leads to.
    if (::rename(temporaryName.constData(), QFile::encodeName(link).constData()) != 0) {
        // Saved before the unlink() below can overwrite errno.
        const int why = errno;
        ::unlink(temporaryName.constData());
        throw QuillorError(
            QStringLiteral("Cannot write the port map link %1: %2").arg(link, systemText(why)).toStdString());
    }
}

void clearPort(int number, const QString &portMapDir) {
    requirePortNumber(number);
    if (portMapDir.isEmpty())
        return;
    const QString link = portLinkPath(number, portMapDir);
    // unlink() removes the link, never its target, so this works whether or not the device is
    // plugged in.
    if (::unlink(QFile::encodeName(link).constData()) != 0 && errno != ENOENT) {
        const int why = errno;
        throw QuillorError(QStringLiteral("Cannot remove the port map link %1: %2")
                               .arg(link, systemText(why))
                               .toStdString());
    }
}

QList<QPair<int, QString>> assignNewDevices(const QString &portMapDir, const QList<SerialDevice> &devices) {
    QList<QPair<int, QString>> assigned;
    if (portMapDir.isEmpty())
        return assigned;
    QSet<QString> opened;
    QSet<QString> detected;
    for (const SerialDevice &d : devices)
        detected << identity(d.systemPath);
    // Goes through all numbers, not just the window's list, so a device given COM30 by hand
    // doesn't get a second number.
    for (int n = 1; n <= kMaxComNumber; ++n)
        opened << identity(devicePathFor(n, portMapDir));

    // Only moves up. With COM3 linked to an absent adapter and COM4 free, the first new device
    // gets COM4; its link then makes the search for the next device step on to COM5.
    int next = kFirstAutoPort;
    for (const SerialDevice &d : devices) {
        if (!d.removable || opened.contains(identity(d.systemPath)))
            continue;
        // New devices get numbers of the window's list only; past it, numbers are given by hand (map).
        while (next <= kPortCount && (hasMapEntry(next, portMapDir) ||
                                      detected.contains(identity(devicePathFor(next, portMapDir)))))
            ++next;
        if (next > kPortCount)
            break;
        // The by-id name is preferred because ttyUSB numbers can change when adapters are plugged
        // in again.
        const QString device = d.stablePath.isEmpty() ? d.systemPath : d.stablePath;
        // If this throws, the links written for earlier devices stay.
        assignPort(next, device, portMapDir);
        // Keeps a device listed twice from getting two numbers.
        opened << identity(d.systemPath);
        assigned << qMakePair(next, device);
    }
    return assigned;
}
