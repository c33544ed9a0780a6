// Capture throughput: 100,000 data lines from the simulated adapter as fast as the pseudo-terminal carries
// them, with the system log on and the file written per line; then the CPU share at 921600 bit/s
// (about 2,200 lines of 42 bytes a second).

#include "benchutil.h"
#include "windowfixture.h"

#include <QApplication>

namespace {

QList<QByteArray> lines(int count) {
    QList<QByteArray> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out << QByteArray("remote data line ") + QByteArray::number(i).rightJustified(7, '0') +
                   " 0123456789AB";
    return out;
}

int linesInFile(const QString &path) {
    return static_cast<int>(WindowFixture::fileContent(path).count("\r\n"));
}

bool connect(WindowFixture &f) {
    f.sim.remoteConnect();
    return runUntil([&] { return f.window->link().inDataMode(); }, 5000);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 100000;
    WindowFixture f;
    if (!f.open() || !connect(f))
        return 1;

    const QList<QByteArray> data = lines(count);
    {
        Stopwatch s;
        f.sim.remoteLines(data);
        f.sim.remoteDisconnect();
        if (!runUntil([&] { return !f.window->link().inDataMode(); }, 300000))
            return 1;
        f.window->logText(); // the last batch reaches the screen
        const double wall = s.wallMs(), cpu = s.cpuMs();
        const int onDisk = linesInFile(f.capturePath(1));
        std::printf("full speed: %d lines (%d bytes each) in %.0f ms: %.0f lines/s, %.2f us CPU per line, "
                    "%d lost\n",
                    count, int(data.first().size()) + 2, wall, count / wall * 1000, cpu * 1000 / count,
                    count - onDisk);
    }

    const int rate = 2200, seconds = 5;
    if (!connect(f))
        return 1;
    {
        Stopwatch s;
        f.sim.remoteLines(lines(rate * seconds), rate);
        f.sim.remoteDisconnect();
        if (!runUntil([&] { return !f.window->link().inDataMode(); }, 60000))
            return 1;
        const int onDisk = linesInFile(f.capturePath(2));
        std::printf("at %d lines/s for %d s: %.1f%% of a core, %d lost\n", rate, seconds,
                    s.cpuMs() / s.wallMs() * 100, rate * seconds - onDisk);
    }
    return 0;
}
