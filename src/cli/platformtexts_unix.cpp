/*
 * Holds the Linux wording of the help and log texts, built on the first call and shared by
 * reference from then on.
 */
#include "platformtexts.h"

const PlatformTexts &platformTexts() {
    // The strings fill the PlatformTexts fields by position. All are QString, so a swapped pair
    // still compiles and shows up only in the help: keep the header's order.
    static const PlatformTexts texts{
        QStringLiteral("The port map folder that COMn goes through (default: the window's, "
                       "~/.local/share/Quillor/ports)."),
        QStringLiteral("COM1 to COM256, or a device path."),
        QStringLiteral("COM1 to COM256, through the same port map folder as the window, or a device path."),
        QStringLiteral("Assign a device to COMn in the port map, or clear COMn."),
        QStringLiteral("The device COMn opens, e.g. /dev/serial/by-id/usb-FTDI_..."),
        QStringLiteral("Capture remote data until SIGINT or SIGTERM: each connection to a new file "
                       "YYYYMMDDn.txt, each data line also to stdout."),
        QStringLiteral("SIGINT, SIGTERM"),
        QStringLiteral("SIGINT or SIGTERM"),
    };
    return texts;
}
