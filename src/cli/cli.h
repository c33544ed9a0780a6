#pragma once

#include "timings.h"

#include <QString>
#include <QStringList>

class QTextStream;

// Where quillor-cli writes and what it runs with. Results go to out, the log, progress and errors to err.
struct CliContext {
    QTextStream &out;
    QTextStream &err;
    Timings timings = Timings::real();
    QString portMapDir; // the default port map folder; --port-map overrides it
};

// Exit statuses. kExitNoAnswer: the adapter did not answer as needed, a verification found a difference, or a
// read or write was interrupted.
enum CliExit {
    kExitDone = 0,
    kExitNoAnswer = 1,
    kExitUsage = 2,   // usage, profile or port map error; nothing was sent
    kExitPort = 3,    // the port could not be opened or was lost
    kExitCapture = 4, // a capture file could not be created or written
};

// Runs one quillor-cli command line (arguments[0] is the program's name) on the calling thread, which must be
// that of a QCoreApplication; returns the exit status. Every argument is checked before a port or a file is
// opened. Never exits the process itself.
int runCli(const QStringList &arguments, CliContext &context);
