#include "portdiscovery.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// -1, 0 or 1 as a orders before, with or after b: runs of digits by their value, the rest by character code.
// QCollator's numeric mode would do in most locales, but the C locale (services, LANG=C, the tests) compares
// as plain text there, and the order decides which COM numbers new devices get, so no locale may change it.
int compareNumerically(QStringView a, QStringView b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (!isAsciiDigit(a[i]) || !isAsciiDigit(b[j])) {
            if (a[i] != b[j])
                return a[i] < b[j] ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        qsizetype endA = i;
        qsizetype endB = j;
        while (endA < a.size() && isAsciiDigit(a[endA]))
            ++endA;
        while (endB < b.size() && isAsciiDigit(b[endB]))
            ++endB;
        QStringView numberA = a.sliced(i, endA - i);
        QStringView numberB = b.sliced(j, endB - j);
        while (numberA.size() > 1 && numberA.front() == u'0')
            numberA = numberA.sliced(1);
        while (numberB.size() > 1 && numberB.front() == u'0')
            numberB = numberB.sliced(1);
        if (numberA.size() != numberB.size())
            return numberA.size() < numberB.size() ? -1 : 1;
        if (const int c = numberA.compare(numberB); c != 0)
            return c < 0 ? -1 : 1;
        i = endA;
        j = endB;
    }
    return int(i < a.size()) - int(j < b.size());
}

// The first link (by name) in dir that leads to systemPath, compared by canonical path; a link that leads
// nowhere leads to no device.
std::optional<QFileInfo> linkLeadingTo(const QString &systemPath, const QString &dir) {
    const QString target = QFileInfo(systemPath).canonicalFilePath();
    if (target.isEmpty() || dir.isEmpty())
        return std::nullopt;
    const QFileInfoList links =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link;
    }
    return std::nullopt;
}

} // namespace

QString defaultSerialByPathDir() {
    const QString seam = qEnvironmentVariable("QUILLOR_SERIAL_BY_PATH");
    return seam.isEmpty() ? QStringLiteral("/dev/serial/by-path") : seam;
}

QString stablePathFor(const QString &systemPath, const QString &byIdDir) {
    const std::optional<QFileInfo> link = linkLeadingTo(systemPath, byIdDir);
    return link ? link->absoluteFilePath() : systemPath;
}

QString socketFor(const QString &systemPath, const QString &byPathDir) {
    const std::optional<QFileInfo> link = linkLeadingTo(systemPath, byPathDir);
    return link ? link->fileName() : QString();
}

QString socketLabelFor(const QString &byPathName) {
    // udev's path of a USB interface: "usb-0:" (or "usbv2-0:", with the USB revision), the ports from the
    // root hub down, the configuration and interface; then "-portN" for one of several ports of that
    // interface.
    static const QRegularExpression usb(
        QStringLiteral("-usb(?:v[0-9]+)?-[0-9]+:([0-9.]+):([0-9]+\\.[0-9]+)(?:-port([0-9]+))?$"));
    const QRegularExpressionMatch m = usb.match(byPathName);
    if (!m.hasMatch())
        return byPathName;
    QString label = QStringLiteral("USB ") + m.captured(1);
    if (m.captured(2) != QLatin1String("1.0"))
        label += QStringLiteral(", interface ") + m.captured(2);
    if (m.hasCaptured(3) && m.captured(3) != QLatin1String("0"))
        label += QStringLiteral(", port ") + m.captured(3);
    return label;
}

std::optional<QString> socketOfStation(const QString &station) {
    if (!station.startsWith(socketStationPrefix(), Qt::CaseInsensitive))
        return std::nullopt;
    return station.mid(socketStationPrefix().size()).trimmed();
}

namespace {

QList<const SerialDevice *> devicesInSocket(const QList<SerialDevice> &devices, const QString &location) {
    QList<const SerialDevice *> in;
    if (location.isEmpty())
        return in;
    for (const SerialDevice &d : devices) {
        if (!d.socket.isEmpty() && sameSocket(d.socket, location))
            in << &d;
    }
    return in;
}

} // namespace

const SerialDevice *deviceInSocket(const QList<SerialDevice> &devices, const QString &location) {
    const QList<const SerialDevice *> in = devicesInSocket(devices, location);
    return in.size() == 1 ? in.first() : nullptr;
}

QString sharedSocketText(const QList<SerialDevice> &devices, const QString &location) {
    const QList<const SerialDevice *> in = devicesInSocket(devices, location);
    if (in.size() < 2)
        return {};
    QStringList ports;
    for (const SerialDevice *d : in)
        ports << d->systemPath;
    return QStringLiteral(
               "socket %1 holds %2 alike: the system tells these ports apart by no socket of their "
               "own, so a station by socket could run another cable's adapter; name their stations "
               "by port")
        .arg(location, ports.join(QStringLiteral(", ")));
}

void markSharedSockets(QList<SerialDevice> &devices) {
    for (SerialDevice &d : devices) {
        d.sharesSocketWith.clear();
        for (const SerialDevice &other : std::as_const(devices)) {
            if (&other != &d && !d.socket.isEmpty() && !other.socket.isEmpty() &&
                sameSocket(d.socket, other.socket))
                d.sharesSocketWith << other.systemPath;
        }
    }
}

void sortBySystemPath(QList<SerialDevice> &devices) {
    // Paths equal but for leading zeros ("COM3", "COM03") still get one order, by their text.
    std::sort(devices.begin(), devices.end(), [](const SerialDevice &a, const SerialDevice &b) {
        const int c = compareNumerically(a.systemPath, b.systemPath);
        return c != 0 ? c < 0 : a.systemPath < b.systemPath;
    });
}

bool isRemovableSerialPath(const QString &systemPath) {
    const QString name = QFileInfo(systemPath).fileName();
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

QList<int> portsWithDevice(const QString &portMapDir, const QList<SerialDevice> &devices) {
    QList<int> numbers;
    for (int n = 1; n <= kMaxComNumber; ++n) {
        const PortDescription port = describePort(n, portMapDir, devices);
        if (port.detected || (port.mapped && port.present))
            numbers << n;
    }
    return numbers;
}

QString portNumbersText(const QList<int> &numbers) {
    QStringList names;
    for (int n : numbers)
        names << QStringLiteral("COM%1").arg(n);
    return names.join(QStringLiteral(", "));
}

QString portLinkPath(int number, const QString &portMapDir) {
    return QDir(portMapDir).filePath(QStringLiteral("COM%1").arg(number));
}
