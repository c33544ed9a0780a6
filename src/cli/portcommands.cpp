// ports and map: what the COM numbers open, and the port map that says so.

#include "errors.h"
#include "portdiscovery.h"
#include "portmap.h"
#include "runner.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

int Runner::ports() {
    const QString dir = portMapDir();
    const QList<SerialDevice> devices = detectSerialDevices();
    for (int n = 1; n <= kMaxComNumber; ++n) {
        const PortDescription d = describePort(n, dir, devices);
        // Past the window's list, only a number that leads somewhere of its own: Linux has built-in device
        // nodes (ttyS22 and up) whether or not a port is behind them.
        if (!d.present || (n > kPortCount && !d.detected && !d.mapped))
            continue;
        m_ctx.out << QStringLiteral("COM%1\t%2").arg(n).arg(d.device);
        if (d.detected && !d.detected->description.isEmpty())
            m_ctx.out << QStringLiteral("\t") << d.detected->description;
        if (d.detected && d.detected->bluetooth)
            m_ctx.out << QStringLiteral("\tBluetooth");
        m_ctx.out << Qt::endl;
    }
    if (!devices.isEmpty())
        m_ctx.out << QStringLiteral("Detected devices:") << Qt::endl;
    for (const SerialDevice &d : devices) {
        QStringList about;
        for (const QString &s : {d.description, d.manufacturer, d.serialNumber}) {
            if (!s.isEmpty())
                about << s;
        }
        if (d.bluetooth)
            about << QStringLiteral("Bluetooth: a paired device, not a cable");
        m_ctx.out << QStringLiteral("  ") << d.stablePath;
        if (d.stablePath != d.systemPath)
            m_ctx.out << QStringLiteral(" (") << d.systemPath << QStringLiteral(")");
        if (!about.isEmpty())
            m_ctx.out << QStringLiteral("\t") << about.join(QStringLiteral(", "));
        m_ctx.out << Qt::endl;
        // Where it is plugged in, as a provision station that stays with the socket is named; quoted for the
        // shell where the name holds more than letters, digits and . _ : / + - (Windows' "USB(2)#USB(4)").
        if (!d.sharesSocketWith.isEmpty()) {
            m_ctx.out << QStringLiteral("    socket ") << d.socketLabel << QStringLiteral(": shared with ")
                      << d.sharesSocketWith.join(QStringLiteral(", "))
                      << QStringLiteral(
                             ", which the system tells apart by no socket of their own: no station by "
                             "socket here, name it by port")
                      << Qt::endl;
        } else if (!d.socket.isEmpty()) {
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._:/+-]+$"));
            const QString station = socketStationPrefix() + d.socket;
            m_ctx.out << QStringLiteral("    socket ") << d.socketLabel << QStringLiteral(": --ports ")
                      << (plain.match(station).hasMatch() ? station : u'"' + station + u'"') << Qt::endl;
        }
    }
    return kExitDone;
}

int Runner::map() {
    if (!portMapInUse())
        throw CliFailure{kExitUsage,
                         QStringLiteral("map is a Linux-only command: on Windows the COM numbers are "
                                        "the system's own, and there is no port map to change")};
    const bool clear = isSet("clear");
    if (args.size() != (clear ? 1 : 2))
        throw CliFailure{kExitUsage,
                         QStringLiteral("usage: quillor-cli map COMn DEVICE | quillor-cli map COMn --clear")};
    const std::optional<int> n = comNumber(args[0]);
    if (!n)
        throw CliFailure{
            kExitUsage,
            QStringLiteral("COMn must be COM1 to COM%1, not \"%2\"").arg(kMaxComNumber).arg(args[0])};
    try {
        if (clear) {
            clearPort(*n, portMapDir());
            m_ctx.out << QStringLiteral("COM%1 cleared").arg(*n) << Qt::endl;
        } else {
            // A link lives in the port map folder: a relative device path would name something else there.
            const QString device = QFileInfo(args[1]).absoluteFilePath();
            assignPort(*n, device, portMapDir());
            m_ctx.out << QStringLiteral("COM%1 -> %2").arg(*n).arg(device) << Qt::endl;
        }
    } catch (const QuillorError &e) {
        throw CliFailure{kExitUsage, QString::fromUtf8(e.what())};
    }
    return kExitDone;
}
