#pragma once

#include <QString>

// The words of quillor-cli's help that differ by system: how COMn and device paths reach a port there, and
// what ends a capture. Linux's are in platformtexts_unix.cpp (and so in the man page), Windows' in
// platformtexts_win.cpp.
struct PlatformTexts {
    QString portMapOption;  // the --port-map option
    QString portArgument;   // PORT of each command
    QString portParagraph;  // the PORT paragraph of the main help
    QString mapSummary;     // the map command
    QString mapDevice;      // map's DEVICE argument
    QString captureSummary; // the capture command
    QString interrupts;     // what interrupts a command, in the exit status table: "SIGINT, SIGTERM"
    QString captureEnds;    // what ends a capture, in its log line: "SIGINT or SIGTERM"
};

const PlatformTexts &platformTexts();
