#pragma once

// quillor-line's command line: the options of `quillor-cli provision` to fill the board's setup, and --start
// to start it at once, as a desktop shortcut may ask.

#include "provisionsetup.h"

#include <QCommandLineParser>

struct LineCommand {
    ProvisionSetup setup;
    bool start = false;
    bool watch = false; // the whole line from a database record, running nothing
};

// Why the command can't be run as given (--watch without a database record, or with --start); empty when it
// can.
QString lineCommandRefusal(const LineCommand &command);

// The options, the optional PROFILE and the help text; with --help and --version.
void addLineOptions(QCommandLineParser &parser);
// What a parser holds after addLineOptions() and a parse.
LineCommand lineCommandFrom(const QCommandLineParser &parser);
