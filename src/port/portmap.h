#pragma once

#include <QString>

#include <optional>

// The number of "COM1" to "COM256" (any case, spaces around ignored): the window's list and its edit field,
// the command line's ports; nothing for anything else.
std::optional<int> comNumber(const QString &text);

// Maps a COM number (1 to kMaxComNumber: the window's list, its edit field, the command line) to the device
// to open. Windows: "COMn", the system's own port. Elsewhere: the target of the link <portMapDir>/COMn when
// there is one, else /dev/ttyS<n-1>. Port number 0 (no selection) and negative numbers map to a name no
// device has.
QString devicePathFor(int portNumber, const QString &portMapDir);

// The product's port map folder: <AppLocalDataLocation>/ports.
QString defaultPortMapDir();

// Whether COM numbers go through the port map folder on this system. Where they don't (Windows), COMn is the
// system's own port and there is no map to change.
bool portMapInUse();

// Whether a port named by the user is a device path rather than a COM number: a full path on Linux
// ("/dev/ttyUSB0"), a device name on Windows ("\\.\COM31").
bool isDevicePath(const QString &port);
