// The commands of quillor-cli as a table, and the help made from it.

#include "commands.h"

#include "platformtexts.h"
#include "provisionsetup.h"
#include "runner.h"

namespace {

// Only helpOf() uses this constant. The help texts below spell the name out, and cli.cpp has its
// own copy for error lines, so a new name has to be changed in each place.
const QString kProgram = QStringLiteral("quillor-cli");

// The value name decides the kind of option. Without one it is a flag, such as --json; with one,
// such as DIR for --dir, the parser demands a value and the help shows that name after the option.
QCommandLineOption option(const QStringList &names, const QString &description, const QString &value = {}) {
    return value.isEmpty() ? QCommandLineOption(names, description)
                           : QCommandLineOption(names, description, value);
}

QList<QCommandLineOption> portMapOption() {
    return {option({QStringLiteral("port-map")}, platformTexts().portMapOption, QStringLiteral("DIR"))};
}

// LINE: the PC-side line settings.
QList<QCommandLineOption> lineOptions() {
    // The port map option has to come first: mainHelp() cuts it off the front of this list to
    // print the line settings alone.
    return portMapOption() + lineSettingOptions();
}

// Both commands that write a profile refuse one whose NAME or PIN is empty unless told; what follows differs.
QCommandLineOption allowEmptyOption(const QString &what) {
    // The text passed in completes the sentence after the colon, so it should read as a clause
    // without a full stop, like "the adapter's is then written empty" for write.
    return option(
        {QStringLiteral("allow-empty")},
        QStringLiteral("Take a profile whose NAME or PIN is empty, refused otherwise: %1. KEY: NAME "
                       "or PIN; repeatable or comma-separated.")
            .arg(what),
        QStringLiteral("KEY"));
}

} // namespace

// The shared options come first, then the command's own: read gets --port-map, the line settings,
// --json and --show-pin. Both kinds of Shared include --port-map, so every command accepts it. The
// list is built anew on each call.
QList<QCommandLineOption> Command::options() const {
    return (shared == Shared::Line ? lineOptions() : portMapOption()) + ownOptions();
}

const QList<Command> &commands() {
    // Built on the first call and kept until the program ends, which is why commandNamed() may
    // hand out pointers into it. Each row is filled by position, so its entries must follow the
    // order of the fields in Command. The order of the rows is the order of the commands in the
    // tool's help.
    static const QList<Command> table = {
        {QStringLiteral("ports"),
         QString(),
         QStringLiteral("The COM numbers that open something, and the serial devices the system reports, "
                        "each with the USB socket it is plugged into where the system knows it."),
         {},
         Shared::PortMap,
         [] { return QList<QCommandLineOption>(); },
         &Runner::ports},
        {QStringLiteral("map"),
         QStringLiteral("COMn DEVICE | COMn --clear"),
         platformTexts().mapSummary,
         {QStringLiteral("COMn|The COM number, COM1 to COM256."),
          QStringLiteral("DEVICE|") + platformTexts().mapDevice},
         Shared::PortMap,
         [] {
             // The parser cannot express that --clear stands in place of DEVICE. It accepts both
             // together or neither, so that choice is left to Runner::map.
             return QList<QCommandLineOption>{
                 option({QStringLiteral("clear")}, QStringLiteral("Remove the link COMn."))};
         },
         &Runner::map},
        {QStringLiteral("read"),
         QStringLiteral("PORT [LINE] [--json] [--show-pin]"),
         QStringLiteral(
             "Handshake, then read the thirteen parameters: one \"KEY value\" line each, or a profile."),
         {QStringLiteral("PORT|") + platformTexts().portArgument},
         Shared::Line,
         [] {
             // The synopsis above is plain text and is not made from this list. An option added
             // here appears in the help's option lines by itself, but in the synopsis only if it
             // is written there too.
             return QList<QCommandLineOption>{
                 option({QStringLiteral("json")},
                        QStringLiteral("Print a profile (JSON) that write takes back.")),
                 option({QStringLiteral("show-pin")}, QStringLiteral("Include the PIN.")),
             };
         },
         &Runner::read},
        {QStringLiteral("write"),
         QStringLiteral("PORT PROFILE [LINE] [--yes] [--dry-run] [--allow-empty KEY]"),
         QStringLiteral("Handshake, read, print the plan (what differs), write only that, read back and "
                        "verify."),
         {QStringLiteral("PORT|") + platformTexts().portArgument,
          QStringLiteral("PROFILE|The profile (JSON) to write.")},
         Shared::Line,
         [] {
             // The first two are flags; --allow-empty takes a value, as in "--allow-empty PIN".
             return QList<QCommandLineOption>{
                 option({QStringLiteral("yes")},
                        QStringLiteral("Allow changes of the adapter's serial settings (baud, parity, "
                                       "stop, flow); the port is reopened to follow them.")),
                 option({QStringLiteral("dry-run")}, QStringLiteral("Print the plan and send nothing.")),
                 allowEmptyOption(QStringLiteral("the adapter's is then written empty")),
             };
         },
         &Runner::write},
        {QStringLiteral("capture"),
         QStringLiteral("PORT [LINE] [--dir DIR] [--no-init]"),
         platformTexts().captureSummary,
         {QStringLiteral("PORT|") + platformTexts().portArgument},
         Shared::Line,
         [] {
             // Runner::capture looks these up by the same strings, "dir" and "no-init", so a name
             // changed here must change there. No default value is registered for --dir: the
             // current folder named in its text is put in by Runner::capture when the option is
             // not set.
             return QList<QCommandLineOption>{
                 option({QStringLiteral("dir")},
                        QStringLiteral("Folder of the capture files (default: the current folder)."),
                        QStringLiteral("DIR")),
                 option({QStringLiteral("no-init")}, QStringLiteral("Skip the handshake.")),
             };
         },
         &Runner::capture},
        {QStringLiteral("send"),
         QStringLiteral("PORT [LINE] COMMAND..."),
         QStringLiteral("Handshake, then one transaction per command; each reply on a line of stdout."),
         {QStringLiteral("PORT|") + platformTexts().portArgument,
          QStringLiteral("COMMAND...|Adapter commands, e.g. NAME=? (printable ASCII).")},
         Shared::Line,
         [] {
             // Options are recognized after positional arguments too, so an adapter command that
             // starts with a dash would be parsed as an option unless "--" comes before it.
             return QList<QCommandLineOption>{option(
                 {QStringLiteral("show-pin")}, QStringLiteral("Print the reply of a PIN command as it is."))};
         },
         &Runner::send},
        {QStringLiteral("provision"),
         QStringLiteral("PROFILE --ports PORT[,PORT...] --name PATTERN --record FILE [LINE] [options]"),
         QStringLiteral(
             "A batch of adapters, every listed port at once: each port waits for an adapter (\"AT\" about "
             "once a second), gives it the next name and PIN, writes what differs from the profile, "
             "verifies, "
             "records it, then waits until it is gone. An adapter the record holds is verified, not "
             "written."),
         {QStringLiteral(
             "PROFILE|The profile (JSON) every unit gets; its name and PIN are replaced as below.")},
         Shared::Line,
         [] { return provisionOptions(); },
         &Runner::provision},
        {QStringLiteral("record"),
         QStringLiteral("export|import|init --record DATABASE [FILE] [options]"),
         QStringLiteral(
             "A line's record in a PostgreSQL database: export writes it as a CSV record (to stdout or "
             "--output), import takes a CSV record FILE in (an address it holds already stays as it is; "
             "names go on after the highest), init makes its schema for a user who may not make it on "
             "first use."),
         {QStringLiteral("ACTION|export, import or init."),
          QStringLiteral("FILE|import: the CSV record to take in.")},
         Shared::PortMap,
         [] {
             // One list serves all three actions. The words "export:" and "init:" are only help
             // text: the parser itself takes --grant with export as well, so telling the
             // combinations apart is up to Runner::record.
             return QList<QCommandLineOption>{
                 option(
                     {QStringLiteral("record")},
                     QStringLiteral("The database: a libpq URI (postgresql://USER@HOST:PORT/DB?sslmode=...) "
                                    "or keywords (service=line1). Its password comes from ~/.pgpass, "
                                    "PGPASSWORD, a service file or the URI, and is never shown."),
                     QStringLiteral("DATABASE")),
                 option({QStringLiteral("output")}, QStringLiteral("export: write the CSV record into FILE."),
                        QStringLiteral("FILE")),
                 option({QStringLiteral("grant")},
                        QStringLiteral("init: give ROLE the rights a line's stations need."),
                        QStringLiteral("ROLE"))};
         },
         &Runner::record},
        {QStringLiteral("find"),
         QStringLiteral("PORT"),
         QStringLiteral(
             "Which PC-side speed the adapter answers at: one \"AT\" at each of the eleven rates."),
         {QStringLiteral("PORT|") + platformTexts().portArgument},
         Shared::PortMap,
         [] { return QList<QCommandLineOption>(); },
         &Runner::find},
    };
    return table;
}

// The match is exact, including case: "read" is found, "Read" is not. The result points into the
// static table and must not be deleted. For an unknown name it is null, which runCli() turns into
// a usage error.
const Command *commandNamed(const QString &name) {
    for (const Command &c : commands()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

static QString optionLine(const QCommandLineOption &o) {
    QString names;
    // One-letter names get one dash and longer ones two, so the names h and help become "-h,
    // --help".
    for (const QString &n : o.names())
        names += (names.isEmpty() ? QString() : QStringLiteral(", ")) +
                 (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    if (!o.valueName().isEmpty())
        names += QLatin1Char(' ') + o.valueName();
    // The negative width pads on the right to 16 characters: "--dir DIR" has 9 and gets 7 spaces.
    // Longer names are not cut, so "--allow-empty KEY" with 17 pushes its description one column
    // further.
    return QStringLiteral("  %1  %2\n").arg(names, -16).arg(o.description());
}

// A parser's help with the program named as users type it, not by the path it was started from.
QString helpOf(const QCommandLineParser &parser) {
    QString text = parser.helpText();
    // Only the first line is searched, so the same words further down in a description cannot be
    // mistaken for the usage line.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QString usage = text.left(end);
    const qsizetype options = usage.indexOf(QStringLiteral(" [options]"));
    // Everything before " [options]" is replaced: "Usage: /usr/bin/quillor-cli [options] command"
    // becomes "Usage: quillor-cli [options] command". If the line has another form, for instance a
    // translated one, the text is returned unchanged.
    if (usage.startsWith(QStringLiteral("Usage: ")) && options > 0)
        text.replace(0, options, QStringLiteral("Usage: ") + kProgram);
    return text;
}

// The tool's help, and so its man page: every command with its arguments and options.
QString mainHelp(const QCommandLineParser &parser) {
    // Expects the parser as runCli() has it before a command is chosen. Once a command's options
    // are added, they would show up in this part as well.
    QString text = helpOf(parser);
    // Matches the placeholder "command" that runCli() registers as the positional argument. With
    // another name there, this would replace nothing and give no error.
    text.replace(QStringLiteral("[options] command"), QStringLiteral("COMMAND [ARGUMENTS] [OPTIONS]"));
    // Laid out the way help2man reads it: a heading line ending in a colon, option lines set off by blank
    // lines.
    for (const Command &c : commands()) {
        // Trimming removes the space left by an empty synopsis, so ports gives "ports:" and not
        // "ports :". Both texts are filled in by one arg() call, so a percent sign in the first is
        // not taken for a placeholder of the second.
        text += QStringLiteral("\n%1:\n  %2\n")
                    .arg((c.name + QLatin1Char(' ') + c.synopsis).trimmed(), c.summary);
        // Only the command's own options are listed here; the shared ones follow once for all
        // commands. The blank line is left out where there are none, as for ports and find.
        const QList<QCommandLineOption> own = c.ownOptions();
        if (!own.isEmpty())
            text += QLatin1Char('\n');
        for (const QCommandLineOption &o : own)
            text += optionLine(o);
    }
    text += QStringLiteral("\nPORT:\n  ") + platformTexts().portParagraph +
            QStringLiteral("\n\nLINE, the PC-side line settings of read, write, capture and send:\n\n");
    // lineOptions() starts with the one port map option, so mid(1) leaves just the line settings.
    // The port map option gets its own section below.
    for (const QCommandLineOption &o : lineOptions().mid(portMapOption().size()))
        text += optionLine(o);
    text += QStringLiteral("\nOptions of every command:\n\n");
    for (const QCommandLineOption &o : portMapOption())
        text += optionLine(o);
    // These numbers are written by hand and must agree with CliExit in cli.h. The arg() at the end
    // works on this literal alone, not on the text gathered so far, so percent signs in the
    // descriptions above are left as they are.
    text +=
        QStringLiteral(
            "\nExit status:\n"
            "  0  done\n"
            "  1  the adapter did not answer as needed: the handshake failed, a query or command ended in "
            "ERROR\n"
            "     or without its completion line, or the verification after a write found a difference; or "
            "a\n"
            "     read, write or send was interrupted (%1); an interrupted capture exits 0\n"
            "  2  usage, profile or port map error (nothing was sent)\n"
            "  3  the port could not be opened or was lost (the reason is on stderr)\n"
            "  4  capture: a capture file could not be created or written (what was received went to "
            "stdout)\n"
            "\nExit status of provision:\n"
            "  0  every unit ok or verified\n"
            "  1  a unit failed or was interrupted, a port could not be opened, the PIN file ran out, or "
            "a\n"
            "     unit's label could not be written (the unit stays ok in the record; a run again with the "
            "same\n"
            "     record verifies it and writes its label)\n"
            "  2  usage, profile, pattern, PIN file or record error (not ours, malformed); nothing was sent\n"
            "  3  no listed port could be opened\n"
            "\nStations by socket: a USB serial cable plugged into another socket, or again into the same "
            "one, may\n"
            "get a new port (COM number, /dev/ttyUSBn). --ports socket:LOCATION names the socket instead: "
            "the\n"
            "station takes whatever port is in it each time it waits for an adapter, and waits while the "
            "socket\n"
            "is empty. quillor-cli ports lists each device's socket as \"--ports socket:LOCATION\" "
            "(Linux: its\n"
            "name in /dev/serial/by-path; Windows: its location path). The record's port column names the "
            "port used.\n"
            "\nThe provision record is CSV: "
            "time,port,address,name,pin,result,seconds,profile,pinfile,module; "
            "row "
            "per adapter,\n"
            "written before anything is sent to it (\"failed: interrupted\") and replaced by its result. A "
            "second run\n"
            "with the same record resumes: names after the highest, PINs after the last line used; an "
            "address the\n"
            "record holds keeps its name. pinfile is \"SHA-256:N/M\" for a PIN from line N of a PIN file of "
            "M "
            "lines.\n"
            "\nResults go to stdout; the log (\"[YYYY/MM/DD HH:MM:SS] text\", the PIN masked), progress and "
            "errors\n"
            "to stderr. Each command has its own --help.\n")
            .arg(platformTexts().interrupts);
    return text;
}
