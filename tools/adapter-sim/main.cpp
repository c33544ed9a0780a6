// quillor-adapter-sim: a simulated adapter on a pseudo-terminal, linked into Quillor's port map as COMn, so
// the tool can be tried and demonstrated without the hardware. Commands on stdin play the remote Bluetooth
// side and make the adapter misbehave.

#include "adaptersim.h"
#include "console.h"
#include "options.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include <pthread.h>

using namespace simtool;

namespace {

// Blocks the ending signals before any thread starts, so every thread inherits the mask and only sigwait()
// receives them; the simulator then always ends through its destructor, which removes its link.
sigset_t blockEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return ending;
}

// The COM number linked, or 0 when the simulator could not take one.
int linkIntoPortMap(sim::AdapterSim &adapter, const Options &options) {
    if (options.com > 0)
        return adapter.linkAs(options.portMap, options.com) ? options.com : 0;
    return adapter.linkAsFirstFree(options.portMap);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Quillor"));
    QCoreApplication::setOrganizationName(QString());
    Options options;
    switch (parseOptions(argc, argv, options, std::cout, std::cerr)) {
    case Parsed::Help:
        return 0;
    case Parsed::Error:
        return 2;
    case Parsed::Run:
        break;
    }

    sigset_t ending = blockEndingSignals();
    try {
        sim::AdapterSim adapter;
        adapter.setSpeed(options.speed);
        adapter.setAnswerAt(options.answerAt);
        const int com = linkIntoPortMap(adapter, options);
        if (com == 0) {
            std::cerr << kProgram << ": " << adapter.linkError().toStdString() << "\n";
            return 1;
        }
        std::cout << kProgram << ": COM" << com << " -> " << adapter.devicePath().toStdString() << " at "
                  << options.speed << " bit/s" << std::endl;
        printCommands();

        std::atomic<bool> stop{false};
        std::thread reader([&] { readCommands(adapter, stop); });
        int signal = 0;
        sigwait(&ending, &signal);
        stop = true;
        reader.join();
    } catch (const std::exception &e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
