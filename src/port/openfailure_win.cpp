// Why a port could not be opened, on Windows: the port examined as it is now, by a trial open.

#include "openfailure.h"

#include "portmap.h"
#include "win32serial.h"
#include "winhelpers.h"

#include <windows.h>

namespace {

// "Ports present: COM1, COM3." or that there is none.
QString presentText(const QList<SerialDevice> &devices) {
    QStringList names;
    for (const SerialDevice &d : devices)
        names << d.systemPath;
    if (names.isEmpty())
        return QStringLiteral("No COM port is present now: plug the adapter in.");
    return QStringLiteral("Ports present: ") + names.join(QStringLiteral(", ")) + QLatin1Char('.');
}

} // namespace

QString openFailureReason(const QString &device, const QString &systemError, const QString &portMapDir,
                          const QList<SerialDevice> &devices) {
    if (device == devicePathFor(0, portMapDir))
        return QStringLiteral(
                   "No COM number is selected: choose one of the list, or type one of COM1 to COM%1.")
            .arg(kMaxComNumber);
    const std::wstring name = windowsDeviceName(device);
    const std::shared_ptr<Win32Serial> serial = win32Serial();
    const HANDLE handle = serial->createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED);
    if (handle != INVALID_HANDLE_VALUE) {
        // It opens now: what failed was setting it up.
        serial->closeHandle(handle);
        return QStringLiteral("Cannot open %1: %2.").arg(device, systemError);
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        return QStringLiteral("%1 is in use by another program. Close it, then open the port again.")
            .arg(device);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return QStringLiteral("%1 does not exist. ").arg(device) + presentText(devices);
    return QStringLiteral("Cannot open %1: %2.").arg(device, windowsErrorText(error));
}
