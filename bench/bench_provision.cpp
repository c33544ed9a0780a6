// Provisioning one adapter the way an installer does it, `quillor-cli write PORT PROFILE` with a typical
// profile (handshake, full read, the plan, the write of what differs, the read back and its verification),
// against the simulated adapter with the real timings. Prints the wall time against the pacing floor (50 ms
// per command character plus the handshake pause, the pauses between parameter commands and the close wait),
// and the CPU time of the tool's thread; the median of a few runs, each on a fresh adapter.

#include "adaptersim.h"
#include "benchutil.h"
#include "cli.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

const QByteArray kProfile = R"({"format": "quillor-profile", "version": 1, "auto": true, "detect": false,
    "dip": true, "reconnect": true, "discover": false, "name": "CAB-17", "pin": "4711", "role": "slave",
    "baud": 19200, "parity": "none", "stop": 1, "flow": false})";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const Timings t = Timings::real();
    const int runs = qMax(1, qEnvironmentVariableIntValue("QUILLOR_BENCH_RUNS") > 0
                                 ? qEnvironmentVariableIntValue("QUILLOR_BENCH_RUNS")
                                 : 5);
    std::vector<double> wall, cpu, floor;
    int planSize = 0;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        sim::AdapterSim sim;
        sim.linkAs(dir.path(), 1);
        const QString profile = dir.filePath(QStringLiteral("cab.json"));
        QFile file(profile);
        if (!file.open(QIODevice::WriteOnly) || file.write(kProfile) != kProfile.size())
            return 1;
        file.close();

        QString outText, errText;
        QTextStream out(&outText), err(&errText);
        CliContext context{out, err, t, dir.path()};
        Stopwatch s;
        const int status =
            runCli({QStringLiteral("quillor-cli"), QStringLiteral("write"), QStringLiteral("COM1"), profile},
                   context);
        wall.push_back(s.wallMs());
        cpu.push_back(s.cpuMs());
        if (status != 0) {
            std::fprintf(stderr, "provisioning failed (%d):\n%s\n", status, qPrintable(errText));
            return 1;
        }

        // The floor: every command character's pacing, the handshake pause, a pause after each parameter
        // command but the PIN's and the last query of each read, and the close wait.
        qsizetype chars = 0;
        int writes = 0;
        for (const QByteArray &c : sim.commands()) {
            chars += c.size();
            writes += !c.endsWith("=?") && c != "ECHO=N" && c != "AT";
        }
        planSize = writes;
        floor.push_back(double(chars * t.charPacingMs + t.handshakePauseMs +
                               (2 * 11 + writes) * t.paramPauseMs + t.closeWaitMs));
    }
    std::printf("provisioning one adapter (handshake, read, write of %d settings, read back), median of %d\n",
                planSize, runs);
    std::printf("%-44s wall %9.1f ms   cpu %8.1f ms\n", "  quillor-cli write", median(wall), median(cpu));
    std::printf("%-44s %9.1f ms\n", "  pacing floor", median(floor));
    std::printf("%-44s %9.1f ms\n", "  above the floor", median(wall) - median(floor));
    return 0;
}
