/*
 * Holds the Windows wording of the same texts, built on the first call and shared by reference
 * from then on.
 */
#include "platformtexts.h"

const PlatformTexts &platformTexts() {
    // Filled by position, in the order of the PlatformTexts fields. Backslashes are doubled for
    // C++: "\\\\.\\COM31" is shown as \\.\COM31. The map texts stay, since each field needs its
    // string, and say that the command is for Linux.
    static const PlatformTexts texts{
        QStringLiteral("Not used on Windows, where COMn is the system's own port."),
        QStringLiteral("COM1 to COM256, or a device name such as \\\\.\\COM31."),
        QStringLiteral("COM1 to COM256, the system's own ports (COM10 and above open as \\\\.\\COMn), or a "
                       "device name such as \\\\.\\COM31."),
        QStringLiteral("Linux only: assign a device to COMn in the port map, or clear COMn. On Windows the "
                       "COM numbers are the system's own."),
        QStringLiteral("The device COMn opens (Linux only)."),
        QStringLiteral(
            "Capture remote data until Ctrl+C, Ctrl+Break or the console closes: each connection to "
            "a new file YYYYMMDDn.txt, each data line also to stdout."),
        QStringLiteral("Ctrl+C, Ctrl+Break"),
        QStringLiteral("Ctrl+C, Ctrl+Break or the console closes"),
    };
    return texts;
}
