/*
 * Works out what the setup form offers and says, without touching a widget. Detected devices
 * become StationChoice entries, a --ports text is matched against those entries, and a profile
 * file is reduced to display lines and a hash. A station is named in one of three ways throughout,
 * by COM number, by system path or by "socket:" and a location, and the functions here have to
 * agree on all three.
 */
#include "linesetup.h"

#include "portmap.h"
#include "profile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>

#include <algorithm>

QList<StationChoice> stationChoices(const QString &portMapDir, const QList<SerialDevice> &devices) {
    QList<StationChoice> choices;
    // System paths already offered under a COM number, so that the second loop doesn't list the
    // same device again by its path.
    QSet<QString> opened;
    for (const int n : portsWithDevice(portMapDir, devices)) {
        const PortDescription d = describePort(n, portMapDir, devices);
        // A port that maps to a device the detection didn't find has only its path to judge by.
        choices << StationChoice{QStringLiteral("COM%1").arg(n), portTooltip(d),
                                 d.detected ? d.detected->removable : isRemovableSerialPath(d.device)};
        if (d.detected)
            opened.insert(d.detected->systemPath);
    }
    for (const SerialDevice &d : devices) {
        if (opened.contains(d.systemPath) || !d.removable)
            continue;
        QStringList about{d.description, d.manufacturer};
        if (!d.serialNumber.isEmpty())
            about << QStringLiteral("serial %1").arg(d.serialNumber);
        // Empty parts go before the join, or they would leave stray commas: "USB Serial", no
        // manufacturer and serial A1 give "USB Serial, serial A1".
        about.removeAll(QString());
        choices << StationChoice{
            d.systemPath, QStringLiteral("%1: %2").arg(d.systemPath, about.join(QStringLiteral(", "))), true};
    }
    // Each USB socket with a device in it, as a station of its own that follows its cable to whatever port
    // it gets; never ticked by "auto", which ticks the ports themselves. A socket that the system gives
    // several ports alike is none: it names no one port.
    for (const SerialDevice &d : devices) {
        if (d.socket.isEmpty() || !d.sharesSocketWith.isEmpty())
            continue;
        choices << StationChoice{
            QStringLiteral("socket:") + d.socket,
            QStringLiteral("USB socket %1: whatever port is in it (now %2)").arg(d.socketLabel, d.systemPath),
            false};
    }
    return choices;
}

QString socketLabelOf(const QString &station, const QString &portMapDir, const QList<SerialDevice> &devices) {
    if (const std::optional<QString> socket = socketOfStation(station)) {
        const SerialDevice *d = deviceInSocket(devices, *socket);
        return d ? d->socketLabel : QString();
    }
    if (const std::optional<int> n = comNumber(station)) {
        const PortDescription d = describePort(*n, portMapDir, devices);
        return d.detected ? d.detected->socketLabel : QString();
    }
    for (const SerialDevice &d : devices) {
        if (d.systemPath == station)
            return d.socketLabel;
    }
    return {};
}

QStringList portsToTick(const QString &spec, const QList<StationChoice> &choices, QStringList *missing) {
    QStringList ticked;
    if (spec.trimmed() == QLatin1String("auto")) {
        for (const StationChoice &c : choices) {
            if (c.removable)
                ticked << c.port;
        }
        return ticked;
    }
    for (QString port : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        port = port.trimmed();
        // Upper case matches the "COM3" that stationChoices() writes. Other names keep their case,
        // since a path such as /dev/ttyUSB4 depends on it.
        if (comNumber(port))
            port = port.toUpper();
        const std::optional<QString> socket = socketOfStation(port);
        const auto it = std::find_if(choices.begin(), choices.end(), [&](const StationChoice &c) {
            if (!socket)
                return c.port == port;
            const std::optional<QString> other = socketOfStation(c.port);
            return other && sameSocket(*socket, *other);
        });
        // The choice's own spelling is returned, not the one typed, because the list is ticked by
        // exact comparison; two spellings of one socket location end up as the same entry.
        if (it != choices.end())
            ticked << it->port;
        else if (missing)
            *missing << port;
    }
    return ticked;
}

ProfileSummary summarizeProfile(const QString &path) {
    ProfileSummary s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        s.error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return s;
    }
    // Values and hash come from the same bytes, read once, so a file saved in between can't show
    // one version's values with another's hash.
    const QByteArray bytes = f.readAll();
    try {
        const Profile profile = Profile::fromJson(bytes);
        for (const Key key : profile.keys()) {
            // The PIN is a secret: the board says there is one, never which.
            s.values << QStringLiteral("%1: %2").arg(profileKey(key), displayValue(key, profile.value(key)));
        }
    } catch (const ProfileError &e) {
        s.error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()));
        return s;
    }
    s.hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
    return s;
}

// Names the first gap only, going down the form, so the operator gets one thing to do at a time.
QString missingField(const ProvisionSetup &setup) {
    if (setup.profile.isEmpty())
        return QStringLiteral("Choose a profile.");
    if (setup.name.trimmed().isEmpty())
        return QStringLiteral("Give a name pattern, e.g. CAB-{n:03}.");
    if (setup.record.isEmpty())
        return QStringLiteral("Choose a record file.");
    if (setup.ports.isEmpty())
        return QStringLiteral("Tick at least one station.");
    return {};
}
