// Provisioning fresh adapters the way a production line does it, `quillor-cli provision --once`, on one cable
// and on eight at once, against simulated adapters with the real timings. A fresh adapter differs from the
// profile in its name, its PIN and two switches.
//
// Each unit's time (the seconds its row in the record holds: from its first query to its row) is set beside
// its floor: one full read, the writes of what differs and the read back of those settings and the address,
// at the real pacing. The floor is computed from Timings::real() and from what the unit's simulator received:
// every command character's pacing, the pause after each parameter command (a read's but the PIN's and the
// last query's), and for a session that opened again on the way, its handshake pause and close wait. Prints
// each unit, then the medians and ratios and whether the targets hold: a unit at most 1.05 times its floor,
// and a unit on eight cables at most 1.05 times one on one cable. Usage: bench_provision [RUNS]   (default 3;
// QUILLOR_BENCH_RUNS works too)

#include "adaptersim.h"
#include "cli.h"
#include "provisionrecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QByteArray kProfile = R"({"format": "quillor-profile", "version": 1, "auto": true, "detect": false,
    "dip": true, "reconnect": true, "discover": false, "pin": "4711", "role": "slave",
    "baud": 19200, "parity": "none", "stop": 1, "flow": false})";

constexpr double kTarget = 1.05;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The floor of one unit, in ms, from the commands its adapter received: those after the station's probe and
// handshake ("AT", "ECHO=N", "AT"), which come before the unit's clock starts.
double floorMs(const QList<QByteArray> &received, const Timings &t) {
    const qsizetype first = received.indexOf(QByteArrayLiteral("AT"), received.indexOf("ECHO=N")) + 1;
    const QList<QByteArray> unit = received.mid(first);
    double ms = 0;
    for (qsizetype i = 0; i < unit.size(); ++i) {
        const QByteArray &c = unit[i];
        ms += double(c.size()) * t.charPacingMs;
        if (c == "ECHO=N") {
            // The session opened again at new serial settings: the port's close, then the handshake.
            ms += t.closeWaitMs + t.handshakePauseMs;
        } else if (c.endsWith("=?")) {
            const bool lastOfRead = i + 1 == unit.size() || !unit[i + 1].endsWith("=?");
            if (c != "PIN=?" && !lastOfRead)
                ms += t.paramPauseMs;
        } else if (c != "AT") {
            ms += t.paramPauseMs; // every write step ends on its pause
        }
    }
    return ms;
}

struct Unit {
    double seconds = 0; // as its row says
    double floorMs = 0;
    int queries = 0;
    int writes = 0;
};

// One provision run on `cables` fresh adapters; its units, or none when it failed.
std::vector<Unit> runOnce(int cables, int run, const Timings &t) {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<sim::AdapterSim>> sims;
    QStringList ports;
    for (int i = 1; i <= cables; ++i) {
        auto s = std::make_unique<sim::AdapterSim>();
        s->setParam("ADDRESS", QStringLiteral("00:1A:7D:%1:%2:%3")
                                   .arg(cables, 2, 16, QLatin1Char('0'))
                                   .arg(run, 2, 16, QLatin1Char('0'))
                                   .arg(i, 2, 16, QLatin1Char('0'))
                                   .toUpper()
                                   .toLatin1());
        if (!s->linkAs(dir.path(), i))
            return {};
        ports << QStringLiteral("COM%1").arg(i);
        sims.push_back(std::move(s));
    }
    const QString profile = dir.filePath(QStringLiteral("profile.json"));
    QFile file(profile);
    if (!file.open(QIODevice::WriteOnly) || file.write(kProfile) != kProfile.size())
        return {};
    file.close();
    const QString record = dir.filePath(QStringLiteral("record.csv"));

    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    CliContext context{out, err, t, dir.path()};
    const int status =
        runCli({QStringLiteral("quillor-cli"), QStringLiteral("provision"), profile,
                QStringLiteral("--ports"), ports.join(QLatin1Char(',')), QStringLiteral("--name"),
                QStringLiteral("B-{n:03}"), QStringLiteral("--record"), record, QStringLiteral("--once"),
                QStringLiteral("--wait"), QStringLiteral("30")},
               context);
    out.flush();
    err.flush();
    if (status != 0) {
        std::fprintf(stderr, "provisioning on %d cables failed (%d):\n%s\n%s\n", cables, status,
                     qPrintable(outText), qPrintable(errText.right(3000)));
        return {};
    }
    std::vector<Unit> units;
    const QList<RecordRow> rows = ProvisionRecord(record, false).rows();
    for (const auto &s : sims) {
        const QByteArray address = s->param("ADDRESS");
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const RecordRow &r) { return r.address.toLatin1() == address; });
        if (row == rows.end() || row->result != QLatin1String("ok"))
            return {};
        Unit u;
        u.seconds = row->seconds.toDouble();
        const QList<QByteArray> commands = s->commands();
        u.floorMs = floorMs(commands, t);
        for (const QByteArray &c : commands) {
            u.queries += c.endsWith("=?");
            u.writes += !c.endsWith("=?") && c != "ECHO=N" && c != "AT";
        }
        units.push_back(u);
    }
    return units;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const Timings t = Timings::real();
    int runs = qEnvironmentVariableIntValue("QUILLOR_BENCH_RUNS");
    if (argc > 1)
        runs = QByteArray(argv[1]).toInt();
    runs = qMax(1, runs > 0 ? runs : 3);

    std::printf("provision --once on fresh adapters (name, PIN and two switches differ), real timings "
                "(%d ms a character, %d ms between parameter commands)\n",
                t.charPacingMs, t.paramPauseMs);
    std::printf("%-7s %4s %5s %8s %7s %10s %9s %7s\n", "cables", "run", "unit", "queries", "writes", "unit s",
                "floor s", "ratio");
    std::vector<double> unitSeconds[2], floors[2], ratios[2];
    const int cableCounts[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        for (int run = 1; run <= runs; ++run) {
            const std::vector<Unit> units = runOnce(cableCounts[k], run, t);
            if (units.empty())
                return 1;
            for (size_t i = 0; i < units.size(); ++i) {
                const Unit &u = units[i];
                const double ratio = u.seconds * 1000 / u.floorMs;
                std::printf("%-7d %4d %5zu %8d %7d %10.1f %9.2f %7.3f\n", cableCounts[k], run, i + 1,
                            u.queries, u.writes, u.seconds, u.floorMs / 1000, ratio);
                unitSeconds[k].push_back(u.seconds);
                floors[k].push_back(u.floorMs / 1000);
                ratios[k].push_back(ratio);
            }
        }
    }
    std::printf("\nmedians over %d runs (a unit's seconds as its row holds them, to 0.1 s)\n", runs);
    for (int k = 0; k < 2; ++k)
        std::printf("  %d cable%s: unit %.1f s, floor %.2f s, unit/floor %.3f\n", cableCounts[k],
                    k ? "s" : " ", median(unitSeconds[k]), median(floors[k]), median(ratios[k]));
    const double perUnit = std::max(median(ratios[0]), median(ratios[1]));
    const double cables = median(unitSeconds[1]) / median(unitSeconds[0]);
    std::printf("  8 cables / 1 cable: %.3f\n", cables);
    std::printf("target: a unit at most %.2fx its floor: %s (%.3f)\n", kTarget,
                perUnit <= kTarget ? "holds" : "MISSED", perUnit);
    std::printf("target: 8 cables at most %.2fx one cable: %s (%.3f)\n", kTarget,
                cables <= kTarget ? "holds" : "MISSED", cables);
    return 0;
}
