// A full parameter read and a full write against the simulated adapter with the real timings: wall time
// against the pacing floor (50 ms per command character plus the pauses), and CPU time.

#include "benchutil.h"
#include "windowfixture.h"

#include "vocabulary.h"

#include <QApplication>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Timings t = Timings::real();
    WindowFixture f(t);
    if (!f.open())
        return 1;

    auto floorMs = [&](const QList<QByteArray> &commands, int pauses) {
        qsizetype chars = 0;
        for (const QByteArray &c : commands)
            chars += c.size();
        return double(chars * t.charPacingMs + pauses * t.paramPauseMs);
    };

    f.sim.clearReceived();
    {
        Stopwatch s;
        f.click("btnRead");
        report("full read (13 queries)", s);
        std::printf("%-44s %9.1f ms\n", "  pacing floor", floorMs(f.sim.commands(), 11));
    }
    f.sim.clearReceived();
    {
        Stopwatch s;
        f.click("btnWrite");
        report("full write (8 commands, nothing to confirm)", s);
        std::printf("%-44s %9.1f ms\n", "  pacing floor", floorMs(f.sim.commands(), 8));
    }
    return 0;
}
