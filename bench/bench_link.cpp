// The cost of waiting: the CPU time of a silent 5-second reply wait and of a full handshake, with the real
// timings, against a wait that polls the event queue without sleeping.

#include "benchutil.h"
#include "windowfixture.h"

#include <QApplication>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    WindowFixture f(Timings::real());

    {
        Stopwatch s;
        f.open();
        report("handshake (ECHO=N, 200 ms, AT)", s);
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
    return 0;
}
