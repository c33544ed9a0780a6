#pragma once

#include <QString>

// Maps the port number chosen in the window (1 to 22) to the device to open.
// Windows: "COMn". Elsewhere: the target of the link <portMapDir>/COMn when there is one, else
// /dev/ttyS<n-1>. Port number 0 (no selection) and negative numbers map to a name no device has.
QString devicePathFor(int portNumber, const QString &portMapDir);

// The product's port map folder: <AppLocalDataLocation>/ports.
QString defaultPortMapDir();
