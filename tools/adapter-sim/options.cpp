#include "options.h"

#include "address.h"
#include "rates.h"

#include <QStandardPaths>

#include <cstdlib>
#include <string>

namespace simtool {

namespace {

void usage(std::ostream &out) {
    // In the form help2man reads: the man page is made from it.
    out << "Usage: " << kProgram
        << " [--port-map DIR] [--com N] [--count N] [--address ADDR] [--speed BAUD]\n"
        << "       [--answer-at cr|lf]\n"
        << "\n"
        << "Options:\n"
        << "  --port-map DIR     folder of Quillor's port links (default: Quillor's data folder + /ports)\n"
        << "  --com N            link the simulator as COM<N> (default: the first of COM1 to COM22 with no\n"
        << "                     entry in the folder)\n"
        << "  --count N          N adapters (1 to 22), each on a pseudo-terminal of its own, as COM<N> up "
           "to\n"
        << "                     COM<N+count-1> (default: the first run of free numbers in COM1 to COM22)\n"
        << "  --address ADDR     the first adapter's Bluetooth address (default 00:12:6F:00:AB:01); the\n"
        << "                     others, and each adapter plugged later, count up from it\n"
        << "  --speed BAUD       the adapters' serial speed (default 19200), also of those plugged later\n"
        << "  --answer-at cr|lf  while echoing, answer on a line of its own (cr, default) or right after\n"
        << "                     the echoed LF of the command (lf)\n"
        << "  -h, --help         this help\n"
        << "\n"
        << "Port map:\n"
        << "  The simulator never replaces an entry it did not make: when COM<N> is there already (a\n"
        << "  link, even one to a device that is gone, or any other file), it leaves it alone and ends\n"
        << "  with status 1 and a message that names it, and makes no link at all. Its first lines say\n"
        << "  which numbers it took, one line per adapter:\n"
        << "  \"" << kProgram << ": COM<N> -> <device> at <BAUD> bit/s\". When it ends it removes its\n"
        << "  links, unless a link no longer leads to its device.\n"
        << "\n"
        << "Remote device and data mode:\n"
        << "  Like a real adapter, once a remote device connects (console: connect, connect-after,\n"
        << "  connect-at) the adapter sends \"CONNECT : <peer>\" and is in data mode: every byte the PC\n"
        << "  sends goes over the air to the remote device, nothing is echoed or answered, and a command\n"
        << "  half received is lost. After disconnect it takes commands again.\n"
        << "  connect-after KEY MS      connect MS milliseconds after the OK of the next setting of KEY\n"
        << "                            (NAME: NAME=..., not NAME=?), or of the next command that is KEY\n"
        << "  connect-at BYTES          connect right after the next BYTES bytes received\n"
        << "  air                       print what went over the air so far (\\xNN for other bytes)\n"
        << "\n"
        << "Exit status:\n"
        << "  0 when told to end, 1 when it cannot start (a taken COM number), 2 for a bad argument.\n";
}

} // namespace

Parsed parseOptions(int argc, char **argv, Options &options, std::ostream &out, std::ostream &err) {
    options.portMap =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/ports");
    options.address = *parseAddress(sim::AdapterSim::kFactoryAddress);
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
        } else if (arg == "--count" && hasValue) {
            const std::string text = argv[++i];
            const bool digits = !text.empty() && text.size() <= 2 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            options.count = digits ? std::stoi(text) : 0;
            if (options.count < 1 || options.count > kMaxCount) {
                err << kProgram << ": --count takes a number from 1 to " << kMaxCount << ", not '" << text
                    << "'\n";
                return Parsed::Error;
            }
        } else if (arg == "--address" && hasValue) {
            const std::optional<std::uint64_t> address = parseAddress(argv[++i]);
            if (!address) {
                err << kProgram << ": bad Bluetooth address '" << argv[i]
                    << "' (six pairs of hex digits joined by colons, like 00:12:6F:00:AB:01)\n";
                return Parsed::Error;
            }
            options.address = *address;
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
    if (options.address > kLastAddress - std::uint64_t(options.count - 1)) {
        err << kProgram << ": " << options.count << " adapters from "
            << formatAddress(options.address).constData() << " run past FF:FF:FF:FF:FF:FF\n";
        return Parsed::Error;
    }
    return Parsed::Run;
}

} // namespace simtool
