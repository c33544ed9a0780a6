/*
 * Declares the board's command line and turns a parsed one into a LineCommand. The order is
 * addLineOptions(), then the parse, then lineCommandFrom(), and lineCommandRefusal() judges the
 * result before anything acts on it.
 */
#include "lineoptions.h"

#include "pgconnection.h"

void addLineOptions(QCommandLineParser &parser) {
    parser.setApplicationDescription(
        QStringLiteral("The station board for production-line operators: one tile per station, each a serial "
                       "cable to which adapters are plugged one after another; every adapter is given the "
                       "profile's settings, a name from the pattern and a PIN, read back, and written to the "
                       "record. The options fill the board's setup as quillor-cli provision takes them; "
                       "--start starts the stations at once."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PROFILE"),
                                 QStringLiteral("The profile (JSON) to give every unit."),
                                 QStringLiteral("[PROFILE]"));
    // The same option lists as the command-line tool's, so that setupFromParser() finds the names
    // it asks for; the options added below are the board's own.
    parser.addOptions(provisionOptions());
    parser.addOptions(lineSettingOptions());
    parser.addOption(QCommandLineOption(QStringLiteral("port-map"),
                                        QStringLiteral("The port map folder that COM numbers go through."),
                                        QStringLiteral("DIR")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("start"),
        QStringLiteral("Start the stations at once; a setup that is wrong is shown and not started.")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("watch"),
        QStringLiteral("Watch the whole line from its database record (--record): every station of every PC, "
                       "the totals and the record, live; nothing runs and no port is opened here.")));
}

// The record is judged before --start: "--watch --start" with a CSV record gets the message about
// the database. Without --watch nothing is refused here, and an incomplete setup passes.
QString lineCommandRefusal(const LineCommand &command) {
    if (!command.watch)
        return {};
    if (!isDatabaseRecord(command.setup.record))
        return QStringLiteral("--watch shows a line from its database: give the database as --record "
                              "(postgresql://... or libpq keywords such as \"host=db1 dbname=line\")");
    if (command.start)
        return QStringLiteral("--watch runs no station: it can't go with --start");
    return {};
}

LineCommand lineCommandFrom(const QCommandLineParser &parser) {
    LineCommand c;
    // value(0) gives an empty string when PROFILE is left out, so a missing profile is no error at
    // this point; the board can still be filled in by hand.
    c.setup = setupFromParser(parser, parser.positionalArguments().value(0));
    c.start = parser.isSet(QStringLiteral("start"));
    c.watch = parser.isSet(QStringLiteral("watch"));
    return c;
}
