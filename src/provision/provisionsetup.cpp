/*
 * Turns the words of a command line into a checked run for provisioning. Two functions list the
 * options for a parser, setupFromParser copies the parsed words unchecked into a ProvisionSetup,
 * and prepareRun checks them and builds a PreparedRun: the plan, the ports with their line
 * settings, and the record. A word the helpers can't take ends the start as a SetupError, so a
 * half-checked run is never returned. One failure is let through: a database that can't be reached
 * leaves recordReached false, and the checks that need the record's rows are then skipped.
 */
#include "provisionsetup.h"

#include "dialect.h"
#include "label.h"
#include "pgrecord.h"
#include "portdiscovery.h"
#include "portmap.h"
#include "profileplan.h"
#include "setuperror.h"
#include "vocabulary.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Without a value name the option is a bare switch, to be asked for with isSet; with one it takes
// a value, and the name is what the help shows for it.
QCommandLineOption option(const QString &name, const QString &description, const QString &value = {}) {
    return value.isEmpty() ? QCommandLineOption(name, description)
                           : QCommandLineOption(name, description, value);
}

// Never returns, which the callers rely on: they dereference an optional right after the check
// that calls this.
[[noreturn]] void usage(const QString &message) {
    throw SetupError{SetupError::Kind::Usage, message};
}

// Both bounds are included. Empty text, text with other characters in it and a number too big for
// an int all fail in toInt and get the same message as one out of range. With 4 to 16, "16"
// passes, and "17" and "4x" are refused.
int number(const QString &text, const QString &option, int min, int max) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < min || n > max)
        usage(QStringLiteral("--%1 must be a number from %2 to %3, not \"%4\"")
                  .arg(option)
                  .arg(min)
                  .arg(max)
                  .arg(text));
    return n;
}

// Chooses the one source of PINs: a PIN file first, then random PINs, and the profile's own PIN
// when neither option is given. The first two exclude each other, and that is checked before a
// file is opened.
PinSource pinSourceOf(const ProvisionSetup &setup, const Profile &profile) {
    QString why;
    if (!setup.pins.isEmpty() && !setup.pinRandom.isEmpty())
        usage(QStringLiteral("--pins and --pin-random exclude each other"));
    if (!setup.pins.isEmpty()) {
        std::optional<PinSource> pins = PinSource::fromFile(setup.pins, setup.recordPins, &why);
        if (!pins)
            usage(why);
        // The start's own comparison with the record is waived in prepareRun; this hands the same
        // permission to the source, which goes on into the plan.
        pins->setChangesOk(setup.pinsChangedOk);
        return *pins;
    }
    if (!setup.pinRandom.isEmpty()) {
        // Two limits apply. "3" is refused here whatever else is given; "5" passes here but then
        // needs --pin-random-short; "6" needs nothing more than --record-pins.
        const int digits = number(setup.pinRandom, QStringLiteral("pin-random"), 4, 16);
        if (digits < 6 && !setup.pinRandomShort)
            usage(QStringLiteral("--pin-random %1: a PIN of %1 digits is one of only %2, few enough to be "
                                 "guessed; 6 digits or more are asked for, --pin-random-short allows 4 or 5")
                      .arg(digits)
                      .arg(digits == 4 ? QStringLiteral("10000") : QStringLiteral("100000")));
        // A random PIN that is kept nowhere could never be used.
        if (!setup.recordPins)
            usage(QStringLiteral("--pin-random needs --record-pins: the PINs would be known nowhere else"));
        return PinSource::random(digits, setup.recordPins);
    }
    // An empty PIN of the profile (taken with --allow-empty) is no PIN: each adapter keeps its own.
    const QByteArray pin = profile.has(Key::Pin) ? profile.value(Key::Pin).text : QByteArray();
    if (setup.recordPins && pin.startsWith('#'))
        usage(
            QStringLiteral("--record-pins: the profile's PIN begins with \"#\", which the record reads as a "
                           "line number of a PIN file"));
    return PinSource::fromProfile(pin, setup.recordPins);
}

// Returns the stations in the order given, in one spelling and without duplicates. Detected ports
// are returned as the system names them; the checks further down are for ports the user typed.
QStringList portsOf(const QString &spec) {
    QStringList ports;
    // The word counts only when it is the whole value; inside a list, as in "auto,COM3", it is
    // treated as a port's name like the others.
    if (spec.trimmed() == QLatin1String("auto")) {
        for (const SerialDevice &d : detectSerialDevices()) {
            if (d.removable)
                ports << d.systemPath;
        }
        // The option itself is well formed here and the hardware is what is absent, hence the Port
        // kind instead of a usage error.
        if (ports.isEmpty())
            throw SetupError{SetupError::Kind::Port,
                             QStringLiteral("--ports auto: the system reports no USB serial device")};
        return ports;
    }
    QStringList sockets;
    for (const QString &given : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString port = given.trimmed();
        // One spelling for COM names, so that "com3,COM3" is caught as a duplicate by the exact
        // comparison below. Device paths keep their case, which can matter in a file system.
        if (comNumber(port))
            port = port.toUpper();
        // An empty optional means that this is no socket station; an optional holding an empty
        // string means the prefix was there with no location after it.
        if (const std::optional<QString> socket = socketOfStation(port)) {
            if (socket->isEmpty())
                usage(QStringLiteral("--ports %1: a socket station needs the socket's location after "
                                     "\"socket:\", as quillor-cli ports shows it")
                          .arg(port));
            // Locations are compared by sameSocket rather than as text, so the plain contains()
            // check below would not be enough for them.
            for (const QString &other : std::as_const(sockets)) {
                if (sameSocket(other, *socket))
                    usage(QStringLiteral("--ports names socket %1 twice").arg(*socket));
            }
            sockets << *socket;
            // Rebuilt from the prefix and the location found, so that later code meets one form of
            // a socket station.
            port = socketStationPrefix() + *socket;
        }
        if (ports.contains(port))
            usage(QStringLiteral("--ports names %1 twice").arg(port));
        ports << port;
    }
    // Reached with a value such as ",", whose empty parts the split drops.
    if (ports.isEmpty())
        usage(QStringLiteral("--ports names no port"));
    // A socket that holds several ports alike names none of them; a box plugged in later is refused by its
    // station, in the same words.
    if (!sockets.isEmpty()) {
        // The system is asked once for all the sockets, and not at all when the list names none.
        const QList<SerialDevice> devices = detectSerialDevices();
        for (const QString &socket : std::as_const(sockets)) {
            if (const QString shared = sharedSocketText(devices, socket); !shared.isEmpty())
                usage(QStringLiteral("--ports socket:%1: %2").arg(socket, shared));
        }
    }
    return ports;
}

} // namespace

// The names here are repeated as plain strings in setupFromParser, and the compiler checks neither
// against the other: rename an option in both places. The defaults in the descriptions are text
// for the help; the parser isn't given them, so an option left out arrives as an empty string.
QList<QCommandLineOption> provisionOptions() {
    return {
        option(QStringLiteral("ports"),
               QStringLiteral("The stations: COM numbers, device paths or socket:LOCATION, comma-separated, "
                              "or auto for every USB serial device. A socket:LOCATION station works on "
                              "whatever port is in that USB socket, so a cable plugged in again under a new "
                              "number stays at its station; quillor-cli ports shows each device's LOCATION."),
               QStringLiteral("PORTS")),
        option(QStringLiteral("name"),
               QStringLiteral("The units' names: one counter placeholder, {n} or zero-padded {n:0W}, e.g. "
                              "CAB-{n:03}."),
               QStringLiteral("PATTERN")),
        option(
            QStringLiteral("record"),
            QStringLiteral("The record: a CSV file (time, port, address, name, pin, result, seconds, "
                           "profile, pinfile), or for a line of many PCs a PostgreSQL database, as a libpq "
                           "URI (postgresql://USER@HOST:PORT/DB?sslmode=verify-full) or keywords "
                           "(service=line1), whose password comes from ~/.pgpass, PGPASSWORD, a service "
                           "file or the URI and is never shown. Made when missing; a run continues after "
                           "its highest name, and an address it holds keeps its name."),
            QStringLiteral("FILE|DATABASE")),
        option(QStringLiteral("first"), QStringLiteral("The counter's first value (default 1)."),
               QStringLiteral("N")),
        option(
            QStringLiteral("pins"),
            QStringLiteral("One PIN per line, used in order and never twice; a PIN on two lines, or one that "
                           "begins with \"#\", is refused. A byte order mark, CR line ends and spaces or "
                           "tabs around a PIN are no part of it. The record says which line of which file "
                           "(by SHA-256) each unit got; a run refuses a file that differs from the one the "
                           "record names, and a unit gets no PIN from a file changed since the run started "
                           "(PINs added at its end are fine)."),
            QStringLiteral("FILE")),
        option(
            QStringLiteral("pins-changed-ok"),
            QStringLiteral("Go on with a PIN file that was changed since the record's units got their PINs "
                           "from it, or while the run goes on. A PIN that a row of the record holds is "
                           "never handed out again all the same.")),
        option(QStringLiteral("pin-random"),
               QStringLiteral("A random PIN of this many digits per unit (6 to 16), from the system's "
                              "cryptographic source, never one the record holds; needs --record-pins."),
               QStringLiteral("DIGITS")),
        option(QStringLiteral("pin-random-short"),
               QStringLiteral("Allow --pin-random with 4 or 5 digits, few enough to be guessed.")),
        option(QStringLiteral("record-pins"),
               QStringLiteral("Keep the PINs in clear in the record, which is then created readable by its "
                              "owner only. Otherwise the pin column holds \"#N\", line N of the PIN file, or "
                              "nothing; a row that holds a PIN in clear keeps it while its unit has it, and "
                              "keeps the record its owner's alone.")),
        option(QStringLiteral("break-lock"),
               QStringLiteral("Remove the record's lock file before the run, whoever holds it: for a lock "
                              "left by a program on another host that no longer runs, which can't be judged "
                              "from here. The run says whose lock it removed.")),
        option(QStringLiteral("once"), QStringLiteral("Provision what is on each port now, then exit.")),
        option(QStringLiteral("wait"),
               QStringLiteral("How long a port waits for an adapter (default: until interrupted)."),
               QStringLiteral("SECONDS")),
        option(QStringLiteral("reprovision"),
               QStringLiteral("Write an adapter the record holds again when it no longer matches its row.")),
        option(
            QStringLiteral("labels"),
            QStringLiteral("Write a label for each unit that ends ok or verified into this folder (made when "
                           "missing): NAME-ADDRESS.pdf and .zpl (203 dpi), with the name and address as "
                           "text and as a QR code holding \"NAME=...;ADDR=...\"."),
            QStringLiteral("DIR")),
        option(QStringLiteral("label-size"),
               QStringLiteral("The labels' size in millimetres, %1 to %2 each (default 50x25).")
                   .arg(kLabelMinMm)
                   .arg(kLabelMaxMm),
               QStringLiteral("WxH")),
        option(
            QStringLiteral("label-pin"),
            QStringLiteral("Put the unit's PIN on its label too (\";PIN=...\" in the QR code); such labels "
                           "are readable by their owner only.")),
        option(QStringLiteral("allow-empty"),
               QStringLiteral(
                   "Take a profile whose NAME or PIN is empty, refused otherwise: the names come from "
                   "--name all the same, and an empty PIN is never sent: each adapter keeps its "
                   "own. KEY: NAME or PIN; repeatable or comma-separated."),
               QStringLiteral("KEY")),
    };
}

// As no default is set in the parser, lineSettingsFor can tell a speed left out from one given:
// for a module with a usual speed, leaving it out selects that speed, while an explicit 19200 is
// kept.
QList<QCommandLineOption> lineSettingOptions() {
    return {
        option(QStringLiteral("module"),
               QStringLiteral("The module on the cable: rs232 (the RS-232 adapter, the default), hc05, hc06, "
                              "jdy31, hm10, or auto (found by queries that change nothing)."),
               QStringLiteral("MODULE")),
        option(QStringLiteral("speed"),
               QStringLiteral("PC-side speed: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
                              "460800 or 921600 (default 19200; for a module its usual one: 38400 for an "
                              "HC-05 in AT mode, else 9600), or auto: each in turn until one answers."),
               QStringLiteral("BAUD")),
        option(QStringLiteral("parity"), QStringLiteral("PC-side parity: none, odd or even (default none)."),
               QStringLiteral("PARITY")),
        option(QStringLiteral("stop"), QStringLiteral("PC-side stop bits: 1 or 2 (default 1)."),
               QStringLiteral("BITS")),
        option(QStringLiteral("flow"), QStringLiteral("PC-side hardware (CTS/RTS) flow control.")),
    };
}

// Copies without checking, numbers included, which stay text until prepareRun reads them. An empty
// string stands for an option that was not given.
ProvisionSetup setupFromParser(const QCommandLineParser &parser, const QString &profile) {
    const auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };
    const auto isSet = [&parser](const char *name) { return parser.isSet(QLatin1String(name)); };
    ProvisionSetup s;
    s.profile = profile;
    s.ports = value("ports");
    s.name = value("name");
    s.record = value("record");
    s.first = value("first");
    s.pins = value("pins");
    s.pinsChangedOk = isSet("pins-changed-ok");
    s.pinRandom = value("pin-random");
    s.pinRandomShort = isSet("pin-random-short");
    s.recordPins = isSet("record-pins");
    s.once = isSet("once");
    s.breakLock = isSet("break-lock");
    s.wait = value("wait");
    s.reprovision = isSet("reprovision");
    // One entry for each time the option was given; an entry such as "NAME,PIN" is passed on
    // unsplit.
    s.allowEmpty = parser.values(QStringLiteral("allow-empty"));
    s.labels = value("labels");
    s.labelSize = value("label-size");
    s.labelPin = isSet("label-pin");
    // Kept beside the folder because --labels with an empty value looks the same as no --labels in
    // s.labels. prepareRun uses this to refuse the former instead of running without labels.
    s.labelsAsked = isSet("labels");
    // Neither option list here declares port-map, so the code that sets up the parser has to; for
    // an undeclared name QCommandLineParser prints a warning and returns an empty string.
    s.portMap = value("port-map");
    s.line = lineWordsFromParser(parser);
    return s;
}

LineWords lineWordsFromParser(const QCommandLineParser &parser) {
    LineWords words;
    words.module = parser.value(QStringLiteral("module"));
    words.speed = parser.value(QStringLiteral("speed"));
    words.parity = parser.value(QStringLiteral("parity"));
    words.stop = parser.value(QStringLiteral("stop"));
    words.flow = parser.isSet(QStringLiteral("flow"));
    return words;
}

// An empty result is not an error: it means that the module is to be found by asking it. No word
// at all means RS-232, and an unknown word throws.
std::optional<Module> moduleFor(const LineWords &words) {
    if (words.module.isEmpty())
        return Module::Rs232;
    if (words.module == QLatin1String("auto"))
        return std::nullopt;
    const std::optional<Module> module = moduleFromId(words.module);
    if (!module)
        usage(QStringLiteral("--module must be one of %1 or auto, not \"%2\"")
                  .arg(moduleIds().join(QStringLiteral(", ")), words.module));
    return module;
}

// An empty list means that the speed is settled and no search is wanted. For "auto" the list is in
// the order to try, with a known module's usual speed first.
QList<int> speedsToTry(const LineWords &words) {
    if (words.speed != QLatin1String("auto"))
        return {};
    const std::optional<Module> module = moduleFor(words);
    QList<int> speeds = detectionSpeeds();
    if (module) {
        // Removed before it is put in front, so that it is not tried twice. If the usual speed is
        // 38400 and the list is 9600, 38400, 115200, the result is 38400, 9600, 115200.
        const int usual = usualSpeed(*module);
        speeds.removeAll(usual);
        speeds.prepend(usual);
    }
    return speeds;
}

// Builds the settings for one port from the shared words. What a word leaves out keeps the value
// LineSettings starts with, apart from the speed, which can follow the module. Throws a usage
// error at the first word it can't take.
LineSettings lineSettingsFor(const QString &port, const LineWords &words, PortNaming naming) {
    LineSettings s;
    // A COM port sets portNum and a device path sets device. A socket station leaves both
    // untouched, and is accepted only when the caller passes PortOrSocket.
    if (const std::optional<int> n = comNumber(port))
        s.portNum = *n;
    else if (isDevicePath(port))
        s.device = port;
    // A station by its socket has no port of its own: it takes the one in the socket whenever it waits.
    else if (naming != PortNaming::PortOrSocket || !socketOfStation(port))
        usage(QStringLiteral("PORT must be COM1 to COM%1 or a device path, not \"%2\"")
                  .arg(kMaxComNumber)
                  .arg(port));

    const std::optional<Module> module = moduleFor(words);
    // The order of the cases matters: a speed left out takes the module's usual one, "auto" starts
    // with the first speed of the search, and a given rate wins over the module. With the module
    // still to be found and no speed given, none of them applies and the starting value stays.
    if (words.speed.isEmpty() && module && *module != Module::Rs232)
        s.baudrate = usualSpeed(*module);
    else if (words.speed == QLatin1String("auto"))
        s.baudrate = speedsToTry(words).value(0, s.baudrate);
    else if (!words.speed.isEmpty()) {
        // Compared as text with the listed words, so a number that is no listed rate never reaches
        // toInt below.
        if (!wordList(kSpeedRates).contains(words.speed))
            usage(QStringLiteral("--speed must be one of the eleven rates, not \"%1\"").arg(words.speed));
        s.baudrate = words.speed.toInt();
    }
    if (!words.parity.isEmpty()) {
        // The position in the word list becomes the enum's value, so the words must stand in the
        // order of Parity's enumerators. Reordering either one would silently select another
        // parity.
        const qsizetype p = wordList(kParityWords, true).indexOf(words.parity);
        if (p < 0)
            usage(QStringLiteral("--parity must be none, odd or even"));
        s.parity = static_cast<Parity>(p);
    }
    if (!words.stop.isEmpty()) {
        // Here too the position is cast, not the number in the word: the first word gives StopBits
        // value 0. The list has to follow the enum's order.
        const qsizetype stop = wordList(kStopBitWords).indexOf(words.stop);
        if (stop < 0)
            usage(QStringLiteral("--stop must be 1 or 2"));
        s.stopbits = static_cast<StopBits>(stop);
    }
    s.outCtsFlow = words.flow;
    s.outDsrFlow = s.outCtsFlow;
    return s;
}

// Checks the options first and opens the record last, so that a mistyped option is refused before
// the record is created or its lock removed. The returned run owns the plan and the record.
PreparedRun prepareRun(const ProvisionSetup &setup, const Timings &timings,
                       const QString &defaultPortMapDir) {
    // Compares values, not presence, so --ports with an empty value is refused in the same way as
    // no --ports.
    for (const auto &[given, option] : {std::pair{setup.ports, "ports"}, std::pair{setup.name, "name"},
                                        std::pair{setup.record, "record"}}) {
        if (given.isEmpty())
            usage(QStringLiteral("provision needs --%1").arg(QLatin1String(option)));
    }
    PreparedRun run;
    // The plan lives on the heap, so the reference below and pointers to the plan stay good when
    // the run is moved to the caller.
    run.plan = std::make_unique<ProvisionPlan>();
    ProvisionPlan &plan = *run.plan;
    plan.timings = timings;
    plan.portMapDir = setup.portMap.isEmpty() ? defaultPortMapDir : setup.portMap;
    plan.profile = loadProfile(setup.profile);
    refuseEmptyValues(plan.profile, setup.allowEmpty);
    // The module the profile is for, unless the options name one; what it can't take is refused now.
    LineWords words = setup.line;
    // Only an empty word is filled in: --module auto still asks for detection, even with a profile
    // that names its module. The changed copy also goes to lineSettingsFor, so the profile's
    // module decides the default speed as well.
    if (words.module.isEmpty() && plan.profile.module())
        words.module = moduleId(*plan.profile.module());
    plan.module = moduleFor(words);
    // With auto there is no module yet to check against, so this refusal can't be made here.
    if (plan.module)
        refuseForModule(plan.profile, defaultDialect(*plan.module));
    {
        QFile f(setup.profile);
        if (!f.open(QIODevice::ReadOnly))
            usage(QStringLiteral("cannot read %1: %2").arg(setup.profile, f.errorString()));
        // Taken from the file's raw bytes, not from the parsed profile, so an edit that changes no
        // value still gives another hash. Twelve hex digits are the first 6 of the digest's 32
        // bytes.
        plan.profileHash = QString::fromLatin1(
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(12));
    }
    QString why;
    const std::optional<NamePattern> pattern = NamePattern::parse(setup.name, &why);
    if (!pattern)
        usage(QStringLiteral("--name \"%1\": %2").arg(setup.name, why));
    plan.pattern = *pattern;
    // Left out, the plan keeps its own first value. Zero is allowed, and the upper bound of nine
    // digits fits an int.
    if (!setup.first.isEmpty())
        plan.first = number(setup.first, QStringLiteral("first"), 0, 999999999);
    plan.once = setup.once;
    // From 0 to 31536000 seconds, a year of 365 days. Left out, waitSeconds keeps the value the
    // plan starts with.
    if (!setup.wait.isEmpty())
        plan.waitSeconds = number(setup.wait, QStringLiteral("wait"), 0, 86400 * 365);
    plan.reprovision = setup.reprovision;
    if (setup.labelsAsked && setup.labels.isEmpty())
        usage(QStringLiteral("--labels needs a folder"));
    // Refused rather than ignored, since without a folder no label would be written and the option
    // would have no effect.
    if ((!setup.labelSize.isEmpty() || setup.labelPin) && setup.labels.isEmpty())
        usage(QStringLiteral("--label-size and --label-pin need --labels"));
    if (!setup.labels.isEmpty()) {
        plan.labels.folder = setup.labels;
        if (!setup.labelSize.isEmpty()) {
            const std::optional<QSizeF> size = parseLabelSize(setup.labelSize, &why);
            if (!size)
                usage(QStringLiteral("--label-size ") + why);
            plan.labels.sizeMm = *size;
        }
        plan.labels.withPin = setup.labelPin;
        // Fonts, and with them the PDF, need a QGuiApplication.
        if (!QCoreApplication::instance() || !QCoreApplication::instance()->inherits("QGuiApplication"))
            usage(QStringLiteral("--labels: this program cannot draw labels"));
        // The answer is the problem in words, empty when there is none. It comes after the size
        // and the application are checked, so those mistakes are found before the folder is
        // touched.
        if (const QString problem = prepareLabelFolder(plan.labels.folder); !problem.isEmpty())
            usage(QStringLiteral("--labels: ") + problem);
    }
    // Needs the loaded profile, whose PIN is used when no PIN option is given.
    plan.pins = pinSourceOf(setup, plan.profile);

    // The ports, each checked as read and write check theirs.
    run.ports = portsOf(setup.ports);
    // Appended in step with run.ports, so the settings at an index belong to the port at the same
    // index.
    for (const QString &port : run.ports)
        run.settings << lineSettingsFor(port, words, PortNaming::PortOrSocket);

    // The record: ours and well-formed, made now when missing, and with a PIN left in the PIN file.
    QList<RecordRow> rows;
    if (isDatabaseRecord(setup.record)) {
        if (setup.breakLock)
            usage(QStringLiteral("--break-lock is for a record file; a database keeps no lock file"));
        auto database = std::make_unique<PgRecord>(setup.record, setup.recordPins);
        // Fetched before the pointer is moved away, for the message in the handler below.
        const QString shown = database->shown();
        run.record = std::move(database);
        try {
            // run.record holds the general record type, so the cast gets back to start(). The
            // object was made as a PgRecord just above, which makes the static cast valid.
            static_cast<PgRecord &>(*run.record).start();
            rows = run.record->rows();
        } catch (const PgError &e) {
            // A server that does not answer may yet (a station PC may boot before it): the stations wait for
            // it. What it refused stays refused.
            if (e.kind() != PgError::Kind::Unreachable)
                usage(QStringLiteral("the record %1: %2").arg(shown, e.message()));
            // Also skips the PIN checks at the end: against the empty list of rows, a PIN file
            // that is used up would look unused.
            run.recordReached = false;
        } catch (const RecordError &e) {
            // RecordError carries no kind, so the message's wording decides between waiting and
            // refusing. If that phrase changes where the message is made, an unreachable server
            // would end the start here.
            if (!e.message().contains(QLatin1String("database unreachable")))
                usage(e.message());
            run.recordReached = false;
        }
    } else {
        auto file = std::make_unique<FileRecord>(setup.record, setup.recordPins);
        // Read without its lock (a record is replaced whole, never written in place), so that a start never
        // waits for another program's lock: the stations wait for it, say who holds it, and stop at a Stop.
        try {
            // Has to come before createIfMissing(), which leaves the record alone while a lock is
            // held. The holder is kept in the run so that the caller can name it.
            if (setup.breakLock)
                run.brokenLock = file->file().breakLock();
            // Read first: a missing file gives no rows, and a malformed one throws before anything
            // is created.
            rows = file->rows();
            file->file().createIfMissing();
        } catch (const RecordError &e) {
            usage(e.message());
        }
        run.record = std::move(file);
    }
    // A plain pointer to what run.record owns. It is set after both branches have filled
    // run.record, and stays valid when the run is moved, because the record itself does not move.
    plan.record = run.record.get();
    if (run.recordReached) {
        try {
            // An empty text means no change. A change is let pass with --pins-changed-ok, but the
            // next check still applies, so a used-up file is refused either way.
            if (const QString changed = plan.pins.changedSince(rows);
                !changed.isEmpty() && !setup.pinsChangedOk)
                usage(changed);
            // Asks whether a PIN is left, so that a run with none ends now and not at its first
            // adapter. The question is put to a PIN file only: a profile without a PIN is allowed
            // and means that adapters keep their own.
            if (plan.pins.fromFile() && !plan.pins.next(rows))
                usage(QStringLiteral("%1: every PIN is used already (see %2)")
                          .arg(setup.pins, run.record->shown()));
        } catch (const RecordError &e) {
            usage(e.message());
        }
    }
    return run;
}
