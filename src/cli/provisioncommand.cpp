// provision: a batch of adapters, one station per port, all ports at once. Every argument, the profile, the
// pattern, the PIN file and the record are checked before anything is sent; the stations then run on threads
// of their own and this thread prints what they say.

#include "portdiscovery.h"
#include "profileplan.h"
#include "runner.h"
#include "stationrun.h"
#include "terminal.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>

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

} // namespace

int Runner::provision() {
    if (args.size() != 1)
        throw CliFailure{kExitUsage, QStringLiteral("provision takes one PROFILE")};
    PreparedRun prepared = prepareRun(setupFromParser(m_parser, args[0]), m_ctx.timings, m_ctx.portMapDir);
    if (prepared.brokenLock)
        m_ctx.err << QStringLiteral("quillor-cli: removed the record's lock, held by %1")
                         .arg(prepared.brokenLock->text())
                  << Qt::endl;

    // The stations, each on its own thread; this thread prints and relays an end asked for.
    StationOutput output(m_ctx.out, m_ctx.err, prepared.ports, stderrIsTerminal());
    StationRun run;
    m_signals = std::make_unique<TerminationSignals>();
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRequested, &run, [&](int) {
        run.stop();
        m_ctx.err << QStringLiteral(
                         "quillor-cli: interrupted: each unit under way ends after its current command")
                  << Qt::endl;
    });
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRepeated, &run, [&](int) {
        m_ctx.err << QStringLiteral(
                         "quillor-cli: interrupted again: ignored; each unit under way ends after its "
                         "current command, and the record stays consistent")
                  << Qt::endl;
    });
    QObject::connect(&run, &StationRun::logLine, &run,
                     [&output](const QString &p, const QString &l) { output.log(p, l); });
    QObject::connect(&run, &StationRun::unitEnded, &run,
                     [&output](const QString &p, const UnitResult &r) { output.result(p, r.text); });
    QObject::connect(
        &run, &StationRun::statusChanged, &run,
        [&output](const QString &p, const StationStatus &s) { output.status(p, statusText(s)); });
    QEventLoop allDone;
    QObject::connect(&run, &StationRun::finished, &allDone, &QEventLoop::quit);
    run.start(std::move(prepared));
    allDone.exec();
    output.end();

    // A unit without its label is fine as a unit, but the run did not do all it was asked to.
    const QList<StationEnd> ends = run.ends();
    int failures = 0;
    int unopened = 0;
    for (const StationEnd &e : ends) {
        failures += e.failures + e.labelFailures;
        if (e.neverOpened) {
            ++unopened;
            printError(QStringLiteral("%1 could not be opened").arg(e.port));
        }
    }
    if (unopened == static_cast<int>(ends.size()))
        return kExitPort;
    return failures > 0 || unopened > 0 ? kExitNoAnswer : kExitDone;
}
