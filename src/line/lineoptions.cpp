#include "lineoptions.h"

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
    parser.addOptions(provisionOptions());
    parser.addOptions(lineSettingOptions());
    parser.addOption(QCommandLineOption(QStringLiteral("port-map"),
                                        QStringLiteral("The port map folder that COM numbers go through."),
                                        QStringLiteral("DIR")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("start"),
        QStringLiteral("Start the stations at once; a setup that is wrong is shown and not started.")));
}

LineCommand lineCommandFrom(const QCommandLineParser &parser) {
    LineCommand c;
    c.setup = setupFromParser(parser, parser.positionalArguments().value(0));
    c.start = parser.isSet(QStringLiteral("start"));
    return c;
}
