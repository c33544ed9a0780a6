// quillor-adapter-sim: a simulated adapter on a pseudo-terminal, linked into Quillor's port map as COMn, so
// the tool can be tried and demonstrated without the hardware. Commands on stdin play the remote Bluetooth
// side and make the adapter misbehave.

#include "console.h"
#include "line.h"
#include "options.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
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

// What stands on a cable, after the speed: nothing for the rs232 adapter, whose line stays as it always was.
std::string describe(sim::Variant variant) {
    if (variant == sim::Variant::Rs232)
        return {};
    const char *mode = sim::moduleOf(variant) == sim::Module::Hc05 ? " in AT mode" : "";
    return ", " + sim::variantLabel(variant).toStdString() + mode;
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
        Line line(options);
        QString error;
        if (!line.link(&error)) {
            std::cerr << kProgram << ": " << error.toStdString() << "\n";
            return 1;
        }
        for (const Station &station : line.stations())
            std::cout << kProgram << ": COM" << station.com << " -> "
                      << station.adapter->devicePath().toStdString() << " at " << station.adapter->speed()
                      << " bit/s" << describe(station.variant) << "\n";
        std::cout.flush();
        printCommands();

        std::atomic<bool> stop{false};
        std::thread reader([&] { readCommands(line, stop); });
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
