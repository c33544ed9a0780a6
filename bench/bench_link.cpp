// The cost of waiting: the CPU time of a silent 5-second reply wait and of a full handshake, with the real
// timings, against a wait that polls the event queue without sleeping. Then the pauses on the wire as the
// adapter sees them, and a port close: the tests bound these only loosely, as a busy machine stretches them.

#include "benchutil.h"
#include "windowfixture.h"

#include <QApplication>

#include <algorithm>
#include <chrono>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    WindowFixture f(Timings::real());

    {
        Stopwatch s;
        f.open();
        report("handshake (ECHO=N, 200 ms, AT)", s);
    }
    {
        // "ECHO=N\n\rAT\n\r": the paced characters are bytes 1 to 5 and 9; the pause comes before byte 8.
        const auto bytes = f.sim.receivedBytes();
        const auto gapMs = [&bytes](size_t i) {
            return std::chrono::duration<double, std::milli>(bytes.at(i).at - bytes.at(i - 1).at).count();
        };
        double shortest = 1e9;
        double longest = 0;
        for (size_t i : {1, 2, 3, 4, 5, 9}) {
            shortest = std::min(shortest, gapMs(i));
            longest = std::max(longest, gapMs(i));
        }
        std::printf("%-44s %.1f to %.1f ms\n", "character pacing (50 ms)", shortest, longest);
        std::printf("%-44s %.1f ms\n", "pause before AT (200 ms and 50 ms pacing)", gapMs(8));
    }
    f.sim.setFault(sim::Fault::Silent);
    {
        Stopwatch s;
        f.window->SendCommand("AT");
        report("silent reply wait (\"AT\", 5000 ms)", s);
    }
    {
        // For scale: the same 5 s spent polling the event queue in a loop.
        Stopwatch s;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() <= 5000)
            QCoreApplication::processEvents();
        report("for scale: 5000 ms of busy polling", s);
    }
    {
        Stopwatch s;
        f.click("btnPort");
        report("port close (300 ms after the device)", s);
    }
    return 0;
}
