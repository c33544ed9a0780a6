#include "cli.h"

#include "adaptersession.h"
#include "errors.h"
#include "portdiscovery.h"
#include "profile.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <functional>
#include <optional>

namespace {

const QString kProgram = QStringLiteral("quillor-cli");

// A failure that ends the command with its exit status; the message goes to stderr.
struct CliFailure {
    int status;
    QString message;
};

QCommandLineOption option(const QStringList &names, const QString &description, const QString &value = {}) {
    return value.isEmpty() ? QCommandLineOption(names, description)
                           : QCommandLineOption(names, description, value);
}

QList<QCommandLineOption> portMapOption() {
    return {option({QStringLiteral("port-map")},
                   QStringLiteral("The port map folder that COMn goes through (default: the window's, "
                                  "~/.local/share/Quillor/ports)."),
                   QStringLiteral("DIR"))};
}

// LINE: the PC-side line settings.
QList<QCommandLineOption> lineOptions() {
    return portMapOption() +
           QList<QCommandLineOption>{
               option({QStringLiteral("speed")},
                      QStringLiteral(
                          "PC-side speed: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
                          "460800 or 921600 (default 19200)."),
                      QStringLiteral("BAUD")),
               option({QStringLiteral("parity")},
                      QStringLiteral("PC-side parity: none, odd or even (default none)."),
                      QStringLiteral("PARITY")),
               option({QStringLiteral("stop")}, QStringLiteral("PC-side stop bits: 1 or 2 (default 1)."),
                      QStringLiteral("BITS")),
               option({QStringLiteral("flow")}, QStringLiteral("PC-side hardware (CTS/RTS) flow control.")),
           };
}

class Runner;

// What a command takes besides its own options: the port map folder only, or the LINE settings with it.
enum class Shared { PortMap, Line };

// One command of the tool: the source of its help, of the tool's help and so of the man page.
struct Command {
    QString name;
    QString synopsis; // what follows the name
    QString summary;
    QStringList positionals; // "NAME|description"
    Shared shared;
    std::function<QList<QCommandLineOption>()> ownOptions;
    int (Runner::*run)();

    QList<QCommandLineOption> options() const {
        return (shared == Shared::Line ? lineOptions() : portMapOption()) + ownOptions();
    }
};

class Runner {
public:
    Runner(CliContext &context, QCommandLineParser &parser) : m_ctx(context), m_parser(parser) {}

    int ports();
    int map();
    int read();
    int write();
    int capture();
    int send();
    int find();

    QStringList args; // the command's positional arguments

private:
    QString portMapDir() const;
    LineSettings lineSettings(const QString &port) const; // throws CliFailure
    AdapterSession &openSession(const LineSettings &settings, const QString &captureDir = {});
    void handshake();
    void failIfLost() const;
    ParameterRead readAll();
    void printError(const QString &message) const;

    CliContext &m_ctx;
    QCommandLineParser &m_parser;
    std::unique_ptr<TerminationSignals> m_signals;
    std::unique_ptr<AdapterSession> m_session;
    bool m_interrupted = false;
};

const QList<Command> &commands() {
    static const QList<Command> table = {
        {QStringLiteral("ports"),
         QString(),
         QStringLiteral("The COM numbers that open something, and the serial devices the system reports."),
         {},
         Shared::PortMap,
         [] { return QList<QCommandLineOption>(); },
         &Runner::ports},
        {QStringLiteral("map"),
         QStringLiteral("COMn DEVICE | COMn --clear"),
         QStringLiteral("Assign a device to COMn in the port map, or clear COMn."),
         {QStringLiteral("COMn|The COM number, COM1 to COM22."),
          QStringLiteral("DEVICE|The device COMn opens, e.g. /dev/serial/by-id/usb-FTDI_...")},
         Shared::PortMap,
         [] {
             return QList<QCommandLineOption>{
                 option({QStringLiteral("clear")}, QStringLiteral("Remove the link COMn."))};
         },
         &Runner::map},
        {QStringLiteral("read"),
         QStringLiteral("PORT [LINE] [--json] [--show-pin]"),
         QStringLiteral(
             "Handshake, then read the thirteen parameters: one \"KEY value\" line each, or a profile."),
         {QStringLiteral("PORT|COM1 to COM22, or a device path.")},
         Shared::Line,
         [] {
             return QList<QCommandLineOption>{
                 option({QStringLiteral("json")},
                        QStringLiteral("Print a profile (JSON) that write takes back.")),
                 option({QStringLiteral("show-pin")}, QStringLiteral("Include the PIN.")),
             };
         },
         &Runner::read},
        {QStringLiteral("write"),
         QStringLiteral("PORT PROFILE [LINE] [--yes] [--dry-run]"),
         QStringLiteral("Handshake, read, print the plan (what differs), write only that, read back and "
                        "verify."),
         {QStringLiteral("PORT|COM1 to COM22, or a device path."),
          QStringLiteral("PROFILE|The profile (JSON) to write.")},
         Shared::Line,
         [] {
             return QList<QCommandLineOption>{
                 option({QStringLiteral("yes")},
                        QStringLiteral("Allow changes of the adapter's serial settings (baud, parity, "
                                       "stop, flow); the port is reopened to follow them.")),
                 option({QStringLiteral("dry-run")}, QStringLiteral("Print the plan and send nothing.")),
             };
         },
         &Runner::write},
        {QStringLiteral("capture"),
         QStringLiteral("PORT [LINE] [--dir DIR] [--no-init]"),
         QStringLiteral("Capture remote data until SIGINT or SIGTERM: each connection to a new file "
                        "YYYYMMDDn.txt, each data line also to stdout."),
         {QStringLiteral("PORT|COM1 to COM22, or a device path.")},
         Shared::Line,
         [] {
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
         {QStringLiteral("PORT|COM1 to COM22, or a device path."),
          QStringLiteral("COMMAND...|Adapter commands, e.g. NAME=? (printable ASCII).")},
         Shared::Line,
         [] {
             return QList<QCommandLineOption>{option(
                 {QStringLiteral("show-pin")}, QStringLiteral("Print the reply of a PIN command as it is."))};
         },
         &Runner::send},
        {QStringLiteral("find"),
         QStringLiteral("PORT"),
         QStringLiteral(
             "Which PC-side speed the adapter answers at: one \"AT\" at each of the eleven rates."),
         {QStringLiteral("PORT|COM1 to COM22, or a device path.")},
         Shared::PortMap,
         [] { return QList<QCommandLineOption>(); },
         &Runner::find},
    };
    return table;
}

const Command *commandNamed(const QString &name) {
    for (const Command &c : commands()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

QString optionLine(const QCommandLineOption &o) {
    QString names;
    for (const QString &n : o.names())
        names += (names.isEmpty() ? QString() : QStringLiteral(", ")) +
                 (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    if (!o.valueName().isEmpty())
        names += QLatin1Char(' ') + o.valueName();
    return QStringLiteral("  %1  %2\n").arg(names, -16).arg(o.description());
}

// A parser's help with the program named as users type it, not by the path it was started from.
QString helpOf(const QCommandLineParser &parser) {
    QString text = parser.helpText();
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QString usage = text.left(end);
    const qsizetype options = usage.indexOf(QStringLiteral(" [options]"));
    if (usage.startsWith(QStringLiteral("Usage: ")) && options > 0)
        text.replace(0, options, QStringLiteral("Usage: ") + kProgram);
    return text;
}

// The tool's help, and so its man page: every command with its arguments and options.
QString mainHelp(const QCommandLineParser &parser) {
    QString text = helpOf(parser);
    text.replace(QStringLiteral("[options] command"), QStringLiteral("COMMAND [ARGUMENTS] [OPTIONS]"));
    // Laid out the way help2man reads it: a heading line ending in a colon, option lines set off by blank
    // lines.
    for (const Command &c : commands()) {
        text += QStringLiteral("\n%1:\n  %2\n")
                    .arg((c.name + QLatin1Char(' ') + c.synopsis).trimmed(), c.summary);
        const QList<QCommandLineOption> own = c.ownOptions();
        if (!own.isEmpty())
            text += QLatin1Char('\n');
        for (const QCommandLineOption &o : own)
            text += optionLine(o);
    }
    text += QStringLiteral(
        "\nPORT:\n  COM1 to COM22, through the same port map folder as the window, or a device path.\n"
        "\nLINE, the PC-side line settings of read, write, capture and send:\n\n");
    for (const QCommandLineOption &o : lineOptions().mid(portMapOption().size()))
        text += optionLine(o);
    text += QStringLiteral("\nOptions of every command:\n\n");
    for (const QCommandLineOption &o : portMapOption())
        text += optionLine(o);
    text += QStringLiteral(
        "\nExit status:\n"
        "  0  done\n"
        "  1  the adapter did not answer as needed: the handshake failed, a query or command ended in ERROR\n"
        "     or without its completion line, or the verification after a write found a difference\n"
        "  2  usage, profile or port map error (nothing was sent)\n"
        "  3  the port could not be opened or was lost (the reason is on stderr)\n"
        "\nResults go to stdout; the log (\"[YYYY/MM/DD HH:MM:SS] text\", the PIN masked), progress and "
        "errors\n"
        "to stderr. Each command has its own --help.\n");
    return text;
}

std::optional<int> comNumber(const QString &text) {
    static const QRegularExpression re(QStringLiteral("^COM([0-9]{1,2})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int n = m.captured(1).toInt();
    if (n < 1 || n > kPortCount)
        return std::nullopt;
    return n;
}

} // namespace

QString Runner::portMapDir() const {
    return m_parser.isSet(QStringLiteral("port-map")) ? m_parser.value(QStringLiteral("port-map"))
                                                      : m_ctx.portMapDir;
}

void Runner::printError(const QString &message) const {
    m_ctx.err << kProgram << QStringLiteral(": ") << message << Qt::endl;
}

LineSettings Runner::lineSettings(const QString &port) const {
    LineSettings s;
    if (const std::optional<int> n = comNumber(port))
        s.portNum = *n;
    else if (port.contains(QLatin1Char('/')))
        s.device = port;
    else
        throw CliFailure{kExitUsage, QStringLiteral("PORT must be COM1 to COM%1 or a device path, not \"%2\"")
                                         .arg(kPortCount)
                                         .arg(port)};

    const auto valueOf = [this](const char *name) { return m_parser.value(QLatin1String(name)); };
    const auto isSet = [this](const char *name) { return m_parser.isSet(QLatin1String(name)); };
    if (isSet("speed")) {
        const QString speed = valueOf("speed");
        bool known = false;
        for (const char *rate : kSpeedRates)
            known = known || speed == QLatin1String(rate);
        if (!known)
            throw CliFailure{
                kExitUsage, QStringLiteral("--speed must be one of the eleven rates, not \"%1\"").arg(speed)};
        s.baudrate = speed.toInt();
    }
    if (isSet("parity")) {
        const qsizetype p =
            QStringList{QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")}.indexOf(
                valueOf("parity"));
        if (p < 0)
            throw CliFailure{kExitUsage, QStringLiteral("--parity must be none, odd or even")};
        s.parity = static_cast<Parity>(p);
    }
    if (isSet("stop")) {
        const QString stop = valueOf("stop");
        if (stop != QLatin1String("1") && stop != QLatin1String("2"))
            throw CliFailure{kExitUsage, QStringLiteral("--stop must be 1 or 2")};
        s.stopbits = stop == QLatin1String("2") ? StopBits::Two : StopBits::One;
    }
    s.outCtsFlow = isSet("flow");
    s.outDsrFlow = s.outCtsFlow;
    return s;
}

AdapterSession &Runner::openSession(const LineSettings &settings, const QString &captureDir) {
    // Ctrl-C, kill and the end of the session end a command in order: waits end, the capture file is closed,
    // the port (and its lock) is released.
    m_signals = std::make_unique<TerminationSignals>();
    m_session = std::make_unique<AdapterSession>(m_ctx.timings, portMapDir(), captureDir, m_ctx.err);
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRequested, m_session.get(),
                     [this](int) {
                         m_interrupted = true;
                         m_session->AddLog(QStringLiteral("Interrupted"));
                         m_session->shutDown();
                     });
    try {
        m_session->open(settings);
    } catch (const EPortOpenError &e) {
        m_session->AddLog(QStringLiteral("Open com error"));
        throw CliFailure{kExitPort, QString::fromUtf8(e.what())};
    }
    return *m_session;
}

void Runner::failIfLost() const {
    if (m_interrupted)
        throw CliFailure{kExitNoAnswer, QStringLiteral("interrupted")};
    if (m_session && m_session->portLost())
        throw CliFailure{kExitPort, QStringLiteral("the port was lost: ") + m_session->lostReason()};
}

void Runner::handshake() {
    const bool ok = m_session->handshake();
    failIfLost();
    if (!ok)
        throw CliFailure{kExitNoAnswer, QStringLiteral("the adapter did not answer the handshake")};
}

ParameterRead Runner::readAll() {
    const ParameterRead r = m_session->readAll();
    failIfLost();
    return r;
}

int Runner::ports() {
    const QString dir = portMapDir();
    const QList<SerialDevice> devices = detectSerialDevices();
    for (int n = 1; n <= kPortCount; ++n) {
        const PortDescription d = describePort(n, dir, devices);
        if (!d.present)
            continue;
        m_ctx.out << QStringLiteral("COM%1\t%2").arg(n).arg(d.device);
        if (d.detected && !d.detected->description.isEmpty())
            m_ctx.out << QStringLiteral("\t") << d.detected->description;
        m_ctx.out << Qt::endl;
    }
    if (!devices.isEmpty())
        m_ctx.out << QStringLiteral("Detected devices:") << Qt::endl;
    for (const SerialDevice &d : devices) {
        QStringList about;
        for (const QString &s : {d.description, d.manufacturer, d.serialNumber}) {
            if (!s.isEmpty())
                about << s;
        }
        m_ctx.out << QStringLiteral("  ") << d.stablePath;
        if (d.stablePath != d.systemPath)
            m_ctx.out << QStringLiteral(" (") << d.systemPath << QStringLiteral(")");
        if (!about.isEmpty())
            m_ctx.out << QStringLiteral("\t") << about.join(QStringLiteral(", "));
        m_ctx.out << Qt::endl;
    }
    return kExitDone;
}

int Runner::map() {
    const bool clear = m_parser.isSet(QStringLiteral("clear"));
    if (args.size() != (clear ? 1 : 2))
        throw CliFailure{kExitUsage,
                         QStringLiteral("usage: quillor-cli map COMn DEVICE | quillor-cli map COMn --clear")};
    const std::optional<int> n = comNumber(args[0]);
    if (!n)
        throw CliFailure{
            kExitUsage,
            QStringLiteral("COMn must be COM1 to COM%1, not \"%2\"").arg(kPortCount).arg(args[0])};
    try {
        if (clear) {
            clearPort(*n, portMapDir());
            m_ctx.out << QStringLiteral("COM%1 cleared").arg(*n) << Qt::endl;
        } else {
            // A link lives in the port map folder: a relative device path would name something else there.
            const QString device = QFileInfo(args[1]).absoluteFilePath();
            assignPort(*n, device, portMapDir());
            m_ctx.out << QStringLiteral("COM%1 -> %2").arg(*n).arg(device) << Qt::endl;
        }
    } catch (const QuillorError &e) {
        throw CliFailure{kExitUsage, QString::fromUtf8(e.what())};
    }
    return kExitDone;
}

int Runner::read() {
    if (args.size() != 1)
        throw CliFailure{kExitUsage, QStringLiteral("read takes one PORT")};
    const LineSettings settings = lineSettings(args[0]);
    const bool json = m_parser.isSet(QStringLiteral("json"));
    const bool showPin = m_parser.isSet(QStringLiteral("show-pin"));

    openSession(settings);
    handshake();
    const ParameterRead r = readAll();
    m_session->close();

    Profile profile;
    for (const Parameter &p : kVocabulary) {
        if (r.failed.contains(p.key) || (p.key == Key::Pin && !showPin))
            continue;
        if (json)
            profile.set(p.key, r.value(p.key));
        else
            m_ctx.out << p.keyword << QLatin1Char(' ') << displayValue(p.key, r.value(p.key), true)
                      << Qt::endl;
    }
    if (json)
        m_ctx.out << QString::fromUtf8(profile.toJson()) << Qt::flush;
    if (!r.failed.isEmpty()) {
        QStringList names;
        for (Key key : r.failed)
            names << QLatin1String(parameter(key).keyword);
        throw CliFailure{
            kExitNoAnswer,
            QStringLiteral("no answer ending in OK to: %1").arg(names.join(QStringLiteral(", ")))};
    }
    return kExitDone;
}

int Runner::write() {
    if (args.size() != 2)
        throw CliFailure{kExitUsage, QStringLiteral("write takes PORT and PROFILE")};
    const LineSettings settings = lineSettings(args[0]);
    Profile profile;
    try {
        profile = Profile::load(args[1]);
    } catch (const ProfileError &e) {
        throw CliFailure{kExitUsage, QStringLiteral("%1: %2").arg(args[1], QString::fromUtf8(e.what()))};
    }
    const bool yes = m_parser.isSet(QStringLiteral("yes"));
    const bool dryRun = m_parser.isSet(QStringLiteral("dry-run"));

    openSession(settings);
    handshake();
    const ParameterRead before = readAll();
    QStringList unread;
    for (Key key : profile.keys()) {
        if (before.failed.contains(key))
            unread << QLatin1String(parameter(key).keyword);
    }
    if (!unread.isEmpty())
        throw CliFailure{kExitNoAnswer, QStringLiteral("no answer ending in OK to: %1; nothing was written")
                                            .arg(unread.join(QStringLiteral(", ")))};

    // The plan: each setting of the profile that differs from the adapter's.
    QList<Key> plan;
    QStringList serial;
    std::array<ControlValue, 13> target = before.values;
    for (Key key : profile.keys()) {
        if (sameSetting(key, profile.value(key), before.value(key)))
            continue;
        plan << key;
        target[static_cast<size_t>(key)] = profile.value(key);
        if (isSerialSetting(key))
            serial << QLatin1String(parameter(key).keyword);
        m_ctx.out << parameter(key).keyword << QStringLiteral(": ") << displayValue(key, before.value(key))
                  << QStringLiteral(" -> ") << displayValue(key, profile.value(key)) << Qt::endl;
    }
    if (plan.isEmpty())
        m_ctx.err << kProgram << QStringLiteral(": the adapter already holds the profile") << Qt::endl;
    if (dryRun || plan.isEmpty()) {
        m_session->close();
        return kExitDone;
    }
    if (!serial.isEmpty() && !yes) {
        m_session->close();
        throw CliFailure{kExitUsage,
                         QStringLiteral("the plan changes the adapter's serial settings (%1); nothing was "
                                        "sent. Add --yes to allow it; the port is then reopened to follow")
                             .arg(serial.join(QStringLiteral(", ")))};
    }

    QList<Key> refused = m_session->write(target, plan);
    failIfLost();
    // Whether the adapter answers a speed change at the old speed or the new one is its own affair: the read
    // back tells whether it took it.
    refused.removeAll(Key::Baud);

    if (!serial.isEmpty()) {
        // The PC side follows the adapter's new serial settings.
        LineSettings next = settings;
        const auto v = [&target](Key key) { return target[static_cast<size_t>(key)]; };
        if (v(Key::Baud).index >= 0 && v(Key::Baud).index < static_cast<int>(kSpeedRates.size()))
            next.baudrate = QByteArray(kSpeedRates[static_cast<size_t>(v(Key::Baud).index)]).toInt();
        if (v(Key::Parity).index >= 0 && v(Key::Parity).index <= 2)
            next.parity = static_cast<Parity>(v(Key::Parity).index);
        if (v(Key::Stop).index >= 0)
            next.stopbits = v(Key::Stop).index == 1 ? StopBits::Two : StopBits::One;
        next.outCtsFlow = next.outDsrFlow = v(Key::Flow).checked;
        m_session->close();
        m_session->open(next);
        handshake();
    }

    const ParameterRead after = readAll();
    m_session->close();
    QStringList differences;
    for (Key key : refused)
        differences << QStringLiteral("%1: the adapter did not accept the command")
                           .arg(QLatin1String(parameter(key).keyword));
    for (Key key : profile.keys()) {
        const QString keyword = QLatin1String(parameter(key).keyword);
        if (after.failed.contains(key))
            differences << QStringLiteral("%1: no answer ending in OK when read back").arg(keyword);
        else if (!sameSetting(key, profile.value(key), after.value(key)))
            differences << QStringLiteral("%1: the profile says %2, the adapter has %3")
                               .arg(keyword, displayValue(key, profile.value(key)),
                                    displayValue(key, after.value(key)));
    }
    if (!differences.isEmpty()) {
        for (const QString &d : differences)
            printError(d);
        throw CliFailure{kExitNoAnswer, QStringLiteral("verification failed")};
    }
    m_ctx.err << kProgram << QStringLiteral(": verified") << Qt::endl;
    return kExitDone;
}

int Runner::capture() {
    if (args.size() != 1)
        throw CliFailure{kExitUsage, QStringLiteral("capture takes one PORT")};
    const LineSettings settings = lineSettings(args[0]);
    const QString dir = QDir(m_parser.isSet(QStringLiteral("dir")) ? m_parser.value(QStringLiteral("dir"))
                                                                   : QDir::currentPath())
                            .absolutePath();
    if (!QFileInfo(dir).isDir())
        throw CliFailure{kExitUsage, QStringLiteral("--dir: %1 is not a folder").arg(dir)};

    openSession(settings, dir);
    m_session->setDataLineHandler(
        [this](const QByteArray &line) { m_ctx.out << QString::fromLatin1(line) << Qt::endl; });
    if (!m_parser.isSet(QStringLiteral("no-init"))) {
        const bool ok = m_session->handshake();
        if (m_interrupted)
            return kExitDone;
        failIfLost();
        if (!ok)
            throw CliFailure{kExitNoAnswer, QStringLiteral("the adapter did not answer the handshake")};
    }
    m_session->AddLog(
        QStringLiteral("Capturing into %1 until SIGINT or SIGTERM").arg(QDir::toNativeSeparators(dir)));

    QEventLoop loop;
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRequested, &loop,
                     [&loop] { loop.exit(kExitDone); });
    QObject::connect(m_session.get(), &AdapterSession::lost, &loop, [&loop] { loop.exit(kExitPort); });
    int status = m_interrupted ? kExitDone : m_session->portLost() ? kExitPort : loop.exec();
    m_session->shutDown(); // the capture file is closed with every line in it
    m_session->close();
    if (status == kExitPort)
        throw CliFailure{kExitPort, QStringLiteral("the port was lost: ") + m_session->lostReason()};
    return status;
}

int Runner::send() {
    if (args.size() < 2)
        throw CliFailure{kExitUsage, QStringLiteral("send takes PORT and at least one COMMAND")};
    const LineSettings settings = lineSettings(args[0]);
    static const QRegularExpression printable(QStringLiteral("^[\\x20-\\x7e]+$"));
    for (const QString &command : args.mid(1)) {
        if (!printable.match(command).hasMatch())
            throw CliFailure{kExitUsage,
                             QStringLiteral("a COMMAND must be printable ASCII, not \"%1\"").arg(command)};
    }
    const bool showPin = m_parser.isSet(QStringLiteral("show-pin"));

    openSession(settings);
    handshake();
    int status = kExitDone;
    for (const QString &command : args.mid(1)) {
        const QByteArray bytes = command.toLatin1();
        const bool secret = bytes.startsWith("PIN=");
        const Reply reply = m_session->send(bytes, secret ? Secrecy::Secret : Secrecy::Plain);
        failIfLost();
        m_ctx.out << (secret && !showPin && reply.end == ReplyEnd::Ok ? QStringLiteral("****OK")
                                                                      : QString::fromLatin1(reply.text))
                  << Qt::endl;
        if (reply.end != ReplyEnd::Ok) {
            printError(QStringLiteral("%1: %2").arg(command, reply.end == ReplyEnd::Error
                                                                 ? QStringLiteral("ERROR")
                                                                 : QStringLiteral("no answer")));
            status = kExitNoAnswer;
        }
    }
    m_session->close();
    return status;
}

int Runner::find() {
    if (args.size() != 1)
        throw CliFailure{kExitUsage, QStringLiteral("find takes one PORT")};
    LineSettings settings = lineSettings(args[0]);
    QStringList answered;
    for (const char *rate : kSpeedRates) {
        settings.baudrate = QByteArray(rate).toInt();
        if (!m_session)
            openSession(settings);
        else
            m_session->open(settings);
        const Reply reply = m_session->probe(QByteArrayLiteral("AT"));
        m_session->close();
        failIfLost();
        if (reply.end == ReplyEnd::Ok) {
            answered << QLatin1String(rate);
            m_ctx.out << rate << Qt::endl;
        }
    }
    if (answered.isEmpty())
        throw CliFailure{kExitNoAnswer, QStringLiteral("the adapter answered at none of the eleven speeds")};
    return kExitDone;
}

int runCli(const QStringList &arguments, CliContext &context) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads, writes, verifies and captures from a Bluetooth-to-RS-232 adapter, through the same "
        "serial, link and parameter code as the Quillor window."));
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
    for (const QString &p : command->positionals)
        parser.addPositionalArgument(p.section(QLatin1Char('|'), 0, 0), p.section(QLatin1Char('|'), 1));
    parser.addOptions(command->options());
    if (!parser.parse(arguments))
        return usageError(parser.errorText() +
                          QStringLiteral("; see quillor-cli %1 --help").arg(command->name));
    if (parser.isSet(help)) {
        context.out << helpOf(parser) << Qt::flush;
        return kExitDone;
    }
    if (parser.isSet(version)) {
        context.out << kProgram << QLatin1Char(' ') << QCoreApplication::applicationVersion() << Qt::endl;
        return kExitDone;
    }

    Runner runner(context, parser);
    runner.args = parser.positionalArguments().mid(1);
    try {
        return (runner.*(command->run))();
    } catch (const CliFailure &f) {
        context.err << kProgram << QStringLiteral(": ") << f.message << Qt::endl;
        return f.status;
    } catch (const EPortOpenError &e) {
        context.err << kProgram << QStringLiteral(": ") << QString::fromUtf8(e.what()) << Qt::endl;
        return kExitPort;
    } catch (const std::exception &e) {
        context.err << kProgram << QStringLiteral(": ") << QString::fromUtf8(e.what()) << Qt::endl;
        return kExitNoAnswer;
    }
}
