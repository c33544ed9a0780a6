#include "options.h"

#include "rates.h"

#include <QStandardPaths>

#include <cstdlib>
#include <string>

namespace simtool {

namespace {

void usage(std::ostream &out) {
    // In the form help2man reads: the man page is made from it.
    out << "Usage: " << kProgram << " [--port-map DIR] [--com N] [--speed BAUD] [--answer-at cr|lf]\n"
        << "\n"
        << "Options:\n"
        << "  --port-map DIR     folder of Quillor's port links (default: Quillor's data folder + /ports)\n"
        << "  --com N            link the simulator as COM<N> (default: the first of COM1 to COM22 with no\n"
        << "                     entry in the folder)\n"
        << "  --speed BAUD       the adapter's serial speed (default 19200)\n"
        << "  --answer-at cr|lf  while echoing, answer on a line of its own (cr, default) or right after\n"
        << "                     the echoed LF of the command (lf)\n"
        << "  -h, --help         this help\n"
        << "\n"
        << "Port map:\n"
        << "  The simulator never replaces an entry it did not make: when COM<N> is there already (a\n"
        << "  link, even one to a device that is gone, or any other file), it leaves it alone and ends\n"
        << "  with status 1 and a message that names it. Its first line says which number it took:\n"
        << "  \"" << kProgram << ": COM<N> -> <device> at <BAUD> bit/s\". When it ends it removes its\n"
        << "  link, unless the link no longer leads to its device.\n";
}

} // namespace

Parsed parseOptions(int argc, char **argv, Options &options, std::ostream &out, std::ostream &err) {
    options.portMap =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/ports");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(out);
            return Parsed::Help;
        } else if (arg == "--port-map" && hasValue) {
            options.portMap = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--com" && hasValue) {
            options.com = std::atoi(argv[++i]);
            if (options.com < 1) {
                err << kProgram << ": bad port number '" << argv[i] << "'\n";
                return Parsed::Error;
            }
        } else if (arg == "--speed" && hasValue) {
            options.speed = std::atoi(argv[++i]);
            if (!sim::isAdapterRate(options.speed)) {
                err << kProgram << ": not an adapter speed '" << argv[i] << "'\n";
                return Parsed::Error;
            }
        } else if (arg == "--answer-at" && hasValue) {
            const std::string mode = argv[++i];
            if (mode != "cr" && mode != "lf") {
                err << kProgram << ": --answer-at takes cr or lf\n";
                return Parsed::Error;
            }
            options.answerAt = mode == "lf" ? sim::AdapterSim::AnswerAt::Lf : sim::AdapterSim::AnswerAt::Cr;
        } else {
            err << kProgram << ": unexpected argument '" << arg << "'\n";
            usage(err);
            return Parsed::Error;
        }
    }
    return Parsed::Run;
}

} // namespace simtool
