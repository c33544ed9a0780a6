// provision: a batch of adapters, one station per port, all ports at once. Every argument, the profile, the
// pattern, the PIN file and the record are checked before anything is sent; the stations then run on threads
// of their own and this thread prints what they say.

#include "portdiscovery.h"
#include "profileplan.h"
#include "runner.h"
#include "station.h"
#include "terminal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>
#include <QThread>

namespace {

// What the stations say, as plain lines, or on a terminal with a live status line per port below them.
class StationOutput {
public:
    StationOutput(QTextStream &out, QTextStream &err, const QStringList &ports, bool live)
        : m_out(out), m_err(err), m_ports(ports), m_live(live) {}

    // Every line starts with its port, also the lines of an entry that holds line ends.
    void log(const QString &port, const QString &entry) {
        above([&] {
            for (const QString &line : entry.split(QLatin1Char('\n')))
                m_err << port << QStringLiteral(": ") << line << Qt::endl;
        });
    }
    void result(const QString &port, const QString &line) {
        above([&] { m_out << port << QStringLiteral(": ") << line << Qt::endl; });
    }
    void status(const QString &port, const QString &text) {
        m_status[port] = text;
        above([] {});
    }
    void end() {
        if (m_live && m_shown > 0)
            m_err << Qt::endl;
    }

private:
    template <typename F> void above(F print) {
        if (m_live && m_shown > 0)
            m_err << QStringLiteral("\x1b[%1A\x1b[J").arg(m_shown) << Qt::flush;
        print();
        if (!m_live)
            return;
        for (const QString &port : m_ports)
            m_err << port << QStringLiteral("  ") << m_status.value(port) << QLatin1Char('\n');
        m_err << Qt::flush;
        m_shown = static_cast<int>(m_ports.size());
    }

    QTextStream &m_out;
    QTextStream &m_err;
    QStringList m_ports;
    bool m_live;
    QMap<QString, QString> m_status;
    int m_shown = 0;
};

int number(const QString &text, const QString &option, int min, int max) {
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < min || n > max)
        throw CliFailure{kExitUsage, QStringLiteral("--%1 must be a number from %2 to %3, not \"%4\"")
                                         .arg(option)
                                         .arg(min)
                                         .arg(max)
                                         .arg(text)};
    return n;
}

} // namespace

int Runner::provision() {
    if (args.size() != 1)
        throw CliFailure{kExitUsage, QStringLiteral("provision takes one PROFILE")};
    for (const char *required : {"ports", "name", "record"}) {
        if (!isSet(required))
            throw CliFailure{kExitUsage, QStringLiteral("provision needs --%1").arg(QLatin1String(required))};
    }
    auto plan = std::make_unique<ProvisionPlan>();
    plan->timings = m_ctx.timings;
    plan->portMapDir = portMapDir();
    plan->profile = loadProfile(args[0]);
    refuseEmptyValues(plan->profile, m_parser.values(QStringLiteral("allow-empty")));
    {
        QFile f(args[0]);
        if (!f.open(QIODevice::ReadOnly))
            throw CliFailure{kExitUsage, QStringLiteral("cannot read %1: %2").arg(args[0], f.errorString())};
        plan->profileHash = QString::fromLatin1(
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(12));
    }
    QString why;
    const std::optional<NamePattern> pattern = NamePattern::parse(value("name"), &why);
    if (!pattern)
        throw CliFailure{kExitUsage, QStringLiteral("--name \"%1\": %2").arg(value("name"), why)};
    plan->pattern = *pattern;
    if (isSet("first"))
        plan->first = number(value("first"), QStringLiteral("first"), 0, 999999999);
    plan->once = isSet("once");
    if (isSet("wait"))
        plan->waitSeconds = number(value("wait"), QStringLiteral("wait"), 0, 86400 * 365);
    plan->reprovision = isSet("reprovision");
    if (isSet("label-size") || isSet("label-pin")) {
        if (!isSet("labels"))
            throw CliFailure{kExitUsage, QStringLiteral("--label-size and --label-pin need --labels")};
    }
    if (isSet("labels")) {
        plan->labels.folder = value("labels");
        if (plan->labels.folder.isEmpty())
            throw CliFailure{kExitUsage, QStringLiteral("--labels needs a folder")};
        if (isSet("label-size")) {
            const std::optional<QSizeF> size = parseLabelSize(value("label-size"), &why);
            if (!size)
                throw CliFailure{kExitUsage, QStringLiteral("--label-size ") + why};
            plan->labels.sizeMm = *size;
        }
        plan->labels.withPin = isSet("label-pin");
        // Fonts, and with them the PDF, need a QGuiApplication (quillor-cli makes one for --labels).
        if (!QCoreApplication::instance()->inherits("QGuiApplication"))
            throw CliFailure{kExitUsage, QStringLiteral("--labels: this program cannot draw labels")};
        if (const QString problem = prepareLabelFolder(plan->labels.folder); !problem.isEmpty())
            throw CliFailure{kExitUsage, QStringLiteral("--labels: ") + problem};
    }

    const bool recordPins = isSet("record-pins");
    if (isSet("pins") && isSet("pin-random"))
        throw CliFailure{kExitUsage, QStringLiteral("--pins and --pin-random exclude each other")};
    if (isSet("pins")) {
        std::optional<PinSource> pins = PinSource::fromFile(value("pins"), recordPins, &why);
        if (!pins)
            throw CliFailure{kExitUsage, why};
        plan->pins = *pins;
    } else if (isSet("pin-random")) {
        const int digits = number(value("pin-random"), QStringLiteral("pin-random"), 4, 16);
        if (digits < 6 && !isSet("pin-random-short"))
            throw CliFailure{kExitUsage,
                             QStringLiteral("--pin-random %1: a PIN of %1 digits is one of only %2, "
                                            "few enough to be guessed; 6 digits or more are asked "
                                            "for, --pin-random-short allows 4 or 5")
                                 .arg(digits)
                                 .arg(digits == 4 ? QStringLiteral("10000") : QStringLiteral("100000"))};
        // A random PIN that is kept nowhere could never be used.
        if (!recordPins)
            throw CliFailure{kExitUsage, QStringLiteral("--pin-random needs --record-pins: the PINs would be "
                                                        "known nowhere else")};
        plan->pins = PinSource::random(digits, recordPins);
    } else {
        // An empty PIN of the profile (taken with --allow-empty) is no PIN: each adapter keeps its own.
        plan->pins = PinSource::fromProfile(
            plan->profile.has(Key::Pin) ? plan->profile.value(Key::Pin).text : QByteArray(), recordPins);
    }

    // The ports, each checked as read and write check theirs.
    QStringList ports;
    if (value("ports") == QLatin1String("auto")) {
        for (const SerialDevice &d : detectSerialDevices()) {
            if (d.removable)
                ports << d.systemPath;
        }
        if (ports.isEmpty())
            throw CliFailure{kExitPort,
                             QStringLiteral("--ports auto: the system reports no USB serial device")};
    } else {
        ports = value("ports").split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    QList<LineSettings> settings;
    for (QString &port : ports) {
        port = port.trimmed();
        if (comNumber(port))
            port = port.toUpper();
        if (ports.count(port) > 1)
            throw CliFailure{kExitUsage, QStringLiteral("--ports names %1 twice").arg(port)};
        settings << lineSettings(port);
    }

    // The record: ours and well-formed, made now when missing, and with a PIN left in the PIN file.
    ProvisionRecord record(value("record"), recordPins);
    plan->record = &record;
    try {
        record.update([&](QList<RecordRow> &rows) {
            if (const QString changed = plan->pins.changedSince(rows);
                !changed.isEmpty() && !isSet("pins-changed-ok"))
                throw CliFailure{kExitUsage, changed};
            if (plan->pins.fromFile() && !plan->pins.next(rows))
                throw CliFailure{kExitUsage, QStringLiteral("%1: every PIN is used already (see %2)")
                                                 .arg(value("pins"), value("record"))};
            return !QFileInfo(record.path()).exists() || QFileInfo(record.path()).size() == 0;
        });
    } catch (const RecordError &e) {
        throw CliFailure{kExitUsage, e.message()};
    }

    // The stations, each on its own thread; this thread prints and relays an end asked for.
    StationOutput output(m_ctx.out, m_ctx.err, ports, stderrIsTerminal());
    m_signals = std::make_unique<TerminationSignals>();
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRequested, m_signals.get(), [&](int) {
        plan->stop = true;
        m_ctx.err << QStringLiteral(
                         "quillor-cli: interrupted: each unit under way ends after its current command")
                  << Qt::endl;
    });
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRepeated, m_signals.get(), [&](int) {
        m_ctx.err << QStringLiteral(
                         "quillor-cli: interrupted again: ignored; each unit under way ends after its "
                         "current command, and the record stays consistent")
                  << Qt::endl;
    });
    QEventLoop allDone;
    int running = static_cast<int>(ports.size());
    std::vector<std::unique_ptr<Station>> stations;
    std::vector<std::unique_ptr<QThread>> threads;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        auto station = std::make_unique<Station>(*plan, ports[i], settings[i]);
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(ports[i]);
        station->moveToThread(thread.get());
        QObject::connect(thread.get(), &QThread::started, station.get(), &Station::run);
        QObject::connect(station.get(), &Station::logLine, &allDone,
                         [&output](const QString &p, const QString &l) { output.log(p, l); });
        QObject::connect(station.get(), &Station::unitEnded, &allDone,
                         [&output](const QString &p, const UnitResult &r) { output.result(p, r.text); });
        QObject::connect(
            station.get(), &Station::statusChanged, &allDone,
            [&output](const QString &p, const StationStatus &s) { output.status(p, statusText(s)); });
        QObject::connect(station.get(), &Station::finished, &allDone, [&allDone, &running] {
            if (--running == 0)
                allDone.quit();
        });
        stations.push_back(std::move(station));
        threads.push_back(std::move(thread));
    }
    for (auto &t : threads)
        t->start();
    allDone.exec();
    for (auto &t : threads) {
        t->quit();
        t->wait();
    }
    // What the stations said last, after their end.
    QCoreApplication::sendPostedEvents();
    output.end();

    // A unit without its label is fine as a unit, but the run did not do all it was asked to.
    int failures = 0;
    int unopened = 0;
    for (const auto &s : stations) {
        failures += s->failures() + s->labelFailures();
        if (s->neverOpened()) {
            ++unopened;
            printError(QStringLiteral("%1 could not be opened").arg(s->port()));
        }
    }
    if (unopened == static_cast<int>(stations.size()))
        return kExitPort;
    return failures > 0 || unopened > 0 ? kExitNoAnswer : kExitDone;
}
