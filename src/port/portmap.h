#pragma once

#include <QString>

// Maps the port number chosen in the window (1 to 22) to the device to open.
// Windows: "COMn", the system's own port. Elsewhere: the target of the link <portMapDir>/COMn when there is
// one, else /dev/ttyS<n-1>. Port number 0 (no selection) and negative numbers map to a name no device has.
QString devicePathFor(int portNumber, const QString &portMapDir);

// The product's port map folder: <AppLocalDataLocation>/ports.
QString defaultPortMapDir();

// Whether COM numbers go through the port map folder on this system. Where they don't (Windows), COMn is the
// system's own port and there is no map to change.
bool portMapInUse();

// Whether a port named by the user is a device path rather than a COM number: a full path on Linux
// ("/dev/ttyUSB0"), a device name on Windows ("\\.\COM23").
bool isDevicePath(const QString &port);
