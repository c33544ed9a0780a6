/*
 * Turns a command line into one Runner call and an exit status. The arguments are parsed twice:
 * first only to find the command, then again with that command's own options known. Help, version
 * and usage errors return before a Runner exists. Whatever the command throws becomes one line on
 * err and a status.
 */
#include "cli.h"

#include "commands.h"
#include "porterrors.h"
#include "runner.h"
#include "setuperror.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {
const QString kProgram = QStringLiteral("quillor-cli");
}

int runCli(const QStringList &arguments, CliContext &context) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads, writes, verifies and captures from a Bluetooth-to-RS-232 adapter, through the same "
        "serial, link and parameter code as the Quillor window."));
    // The command's options are still unknown here. In "read COM3 --json" this pass takes --json
    // as a positional argument instead of failing on it.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands below."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const auto usageError = [&context](const QString &message) {
        context.err << kProgram << QStringLiteral(": ") << message << Qt::endl;
        return kExitUsage;
    };

    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        if (parser.isSet(version)) {
            context.out << kProgram << QLatin1Char(' ') << QCoreApplication::applicationVersion() << Qt::endl;
            return kExitDone;
        }
        if (parser.isSet(help)) {
            context.out << mainHelp(parser) << Qt::flush;
            return kExitDone;
        }
        // Without a command the help is an error message, so it goes to err and out stays empty.
        context.err << mainHelp(parser) << Qt::flush;
        return kExitUsage;
    }
    const Command *command = commandNamed(positional.first());
    if (!command)
        return usageError(
            QStringLiteral("unknown command \"%1\"; see quillor-cli --help").arg(positional.first()));

    // The command's own arguments and options, parsed in full before anything is opened.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.clearPositionalArguments();
    parser.setApplicationDescription(command->summary);
    parser.addPositionalArgument(command->name, command->summary);
    // "COMn|The COM number" gives the name COMn and the rest as its description; a further bar
    // would stay in the description.
    for (const QString &p : command->positionals)
        parser.addPositionalArgument(p.section(QLatin1Char('|'), 0, 0), p.section(QLatin1Char('|'), 1));
    parser.addOptions(command->options());
    if (!parser.parse(arguments))
        return usageError(parser.errorText() +
                          QStringLiteral("; see quillor-cli %1 --help").arg(command->name));
    // Asked before the arguments are counted, so "read --help" works without a PORT. "--help read"
    // also ends here.
    if (parser.isSet(help)) {
        context.out << helpOf(parser) << Qt::flush;
        return kExitDone;
    }
    if (parser.isSet(version)) {
        context.out << kProgram << QLatin1Char(' ') << QCoreApplication::applicationVersion() << Qt::endl;
        return kExitDone;
    }

    Runner runner(context, parser);
    // Drops the command's name: "capture COM3" leaves args[0] as COM3.
    runner.args = parser.positionalArguments().mid(1);
    try {
        // The handlers below are tried in order. The one for std::exception stays last, or it
        // could take a port error and return 1 instead of 3.
        return (runner.*(command->run))();
    } catch (const CliFailure &f) {
        context.err << kProgram << QStringLiteral(": ") << f.message << Qt::endl;
        return f.status;
    } catch (const SetupError &e) {
        context.err << kProgram << QStringLiteral(": ") << e.message << Qt::endl;
        // Every kind other than Port counts as a usage error, status 2.
        return e.kind == SetupError::Kind::Port ? kExitPort : kExitUsage;
    } catch (const EPortOpenError &e) {
        context.err << kProgram << QStringLiteral(": ") << QString::fromUtf8(e.what()) << Qt::endl;
        return kExitPort;
    } catch (const std::exception &e) {
        context.err << kProgram << QStringLiteral(": ") << QString::fromUtf8(e.what()) << Qt::endl;
        return kExitNoAnswer;
    }
}
