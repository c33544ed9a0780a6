/*
 * Turns the command line into an Options value, prints the help text and works out the address of
 * each adapter plugged. parseOptions() fills in defaults, reads the arguments from left to right,
 * a repeated option replacing its earlier value, and then makes the checks that need several
 * options together. Its result tells main() whether to run or to end, and with which status;
 * messages go to err and requested help to out. Line later calls addressOf() with an index that
 * counts across the whole run.
 */
#include "options.h"

#include "address.h"
#include "rates.h"

#include <QStandardPaths>

#include <cstdlib>
#include <string>

namespace simtool {

namespace {

// Goes to out for --help and to err after an unexpected argument. The limits, defaults and module
// names are written out by hand, so a change to kMaxCount or to what the parser accepts has to be
// repeated here.
void usage(std::ostream &out) {
    // In the form help2man reads: the man page is made from it.
    out << "Usage: " << kProgram
        << " [--port-map DIR] [--com N] [--count N] [--address ADDR] [--speed BAUD]\n"
        << "       [--answer-at cr|lf] [--module LIST]\n"
        << "\n"
        << "Options:\n"
        << "  --port-map DIR     folder of Quillor's port links (default: Quillor's data folder + /ports)\n"
        << "  --com N            link the simulator as COM<N> (default: the first of COM1 to COM22 with no\n"
        << "                     entry in the folder)\n"
        << "  --count N          N adapters (1 to 22), each on a pseudo-terminal of its own, as COM<N> up "
           "to\n"
        << "                     COM<N+count-1> (default: the first run of free numbers in COM1 to COM22)\n"
        << "  --address ADDR     the first adapter's Bluetooth address (default 00:12:6F:00:AB:01, a\n"
        << "                     module's own); the others, and each adapter plugged later, count up from "
           "it\n"
        << "  --speed BAUD       the adapters' serial speed (default 19200, a module's own: 9600), also of\n"
        << "                     those plugged later; an HC-05 takes it as its UART setting and answers in\n"
        << "                     AT mode at 38400 whatever it is\n"
        << "  --answer-at cr|lf  while echoing, answer on a line of its own (cr, default) or right after\n"
        << "                     the echoed LF of the command (lf)\n"
        << "  --module LIST      what is on each cable, a comma-separated list taken in turn (repeated when\n"
        << "                     shorter than --count): rs232 (the default), hc05 (HC-05 2.0 in AT mode),\n"
        << "                     hc05-3.0, hc06 (linvor), hc06-3.0 (HC-05 syntax), jdy31, hm10 (HMSoft),\n"
        << "                     hm10-clone (MLT-BT05)\n"
        << "  -h, --help         this help\n"
        << "\n"
        << "Port map:\n"
        << "  The simulator never replaces an entry it did not make: when COM<N> is there already (a\n"
        << "  link, even one to a device that is gone, or any other file), it leaves it alone and ends\n"
        << "  with status 1 and a message that names it, and makes no link at all. Its first lines say\n"
        << "  which numbers it took, one line per adapter:\n"
        << "  \"" << kProgram << ": COM<N> -> <device> at <BAUD> bit/s\", for a module followed by what it\n"
        << "  is (\", HC-05 2.0 in AT mode\", \", HM-10 HMSoft V540\"). When it ends it removes its\n"
        << "  links, unless a link no longer leads to its device.\n"
        << "\n"
        << "Modules:\n"
        << "  A module speaks its own dialect with its own framing and never echoes. An HC-05 answers only\n"
        << "  at 38400 bit/s (AT mode), and AT+UART sets its data-mode speed. hc06 and hm10 take commands\n"
        << "  without a line end: linvor what arrives within one second of the first byte (a slower\n"
        << "  command is cut there), HMSoft what arrives before 100 ms of quiet; a CR or LF in such a\n"
        << "  command gets no reply. hc06 and hc06-3.0 change speed right after the reply; hm10,\n"
        << "  hm10-clone and jdy31 at their next restart (AT+RESET, or the console's power).\n"
        << "\n"
        << "Remote device and data mode:\n"
        << "  Like a real adapter, once a remote device connects (console: connect, connect-after,\n"
        << "  connect-at) the adapter sends \"CONNECT : <peer>\" and is in data mode: every byte the PC\n"
        << "  sends goes over the air to the remote device, nothing is echoed or answered, and a command\n"
        << "  half received is lost. After disconnect it takes commands again.\n"
        << "  A module links without a notice on its serial side; connect-after and connect-at are the\n"
        << "  rs232 adapter's only.\n"
        << "  connect-after KEY MS      connect MS milliseconds after the OK of the next setting of KEY\n"
        << "                            (NAME: NAME=..., not NAME=?), or of the next command that is KEY\n"
        << "  connect-at BYTES          connect right after the next BYTES bytes received\n"
        << "  air                       print what went over the air so far (\\xNN for other bytes)\n"
        << "\n"
        << "Exit status:\n"
        << "  0 when told to end, 1 when it cannot start (a taken COM number), 2 for a bad argument.\n";
}

} // namespace

// Counts up from the --address value for every variant once one was given; without it, only rs232
// uses options.address and a module starts from its variant's default. The index is shared by the
// line: for rs232, hc05, rs232 the two rs232 adapters get their base plus 0 and plus 2, the module
// its own base plus 1. The sum is not checked here; Line::plug() compares it with kLastAddress.
std::uint64_t Options::addressOf(sim::Variant variant, std::uint64_t index) const {
    const bool own = variant == sim::Variant::Rs232 || addressGiven;
    return (own ? address : *parseAddress(sim::defaultAddress(variant).toStdString())) + index;
}

// On Parsed::Error, options may be partly filled, so the caller must not use it.
Parsed parseOptions(int argc, char **argv, Options &options, std::ostream &out, std::ostream &err) {
    // Qt builds this folder from the application and organization names, so main() must set both
    // before it calls this.
    options.portMap =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/ports");
    options.address = *parseAddress(sim::AdapterSim::kFactoryAddress);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that comes last without its value matches no branch below and ends as an
        // unexpected argument. Otherwise the next argument is taken as the value whatever it looks
        // like: "--com --count" reads "--count" as the port number and is refused.
        const bool hasValue = i + 1 < argc;
        // Help wins at once over whatever follows it, but a bad argument before it has already
        // ended the parsing.
        if (arg == "--help" || arg == "-h") {
            usage(out);
            return Parsed::Help;
        } else if (arg == "--port-map" && hasValue) {
            options.portMap = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--com" && hasValue) {
            // atoi() gives 0 for text that does not start with a number, so such text is refused
            // together with 0 and negative numbers. Line::link() treats only a number above 0 as
            // chosen.
            options.com = std::atoi(argv[++i]);
            if (options.com < 1) {
                err << kProgram << ": bad port number '" << argv[i] << "'\n";
                return Parsed::Error;
            }
        } else if (arg == "--count" && hasValue) {
            const std::string text = argv[++i];
            // At most two characters, all digits, so std::stoi() can neither throw nor overflow.
            // An empty text, "-3" and "100" become 0 and fail the range check, while "07" counts
            // as 7.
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
            // Makes addressOf() count from this address for modules too, not just for rs232.
            options.addressGiven = true;
        } else if (arg == "--speed" && hasValue) {
            options.speed = std::atoi(argv[++i]);
            // Only tests that some adapter can have this speed; whether each station's variant
            // offers it waits until after the loop, as --module and --count may still follow.
            if (!sim::isAdapterRate(options.speed)) {
                err << kProgram << ": not an adapter speed '" << argv[i] << "'\n";
                return Parsed::Error;
            }
        } else if (arg == "--module" && hasValue) {
            // Cleared first, so a second --module replaces the earlier list instead of adding to
            // it.
            options.modules.clear();
            for (const QByteArray &name : QByteArray(argv[++i]).split(',')) {
                const std::optional<sim::Variant> variant = sim::variantNamed(name);
                if (!variant) {
                    err << kProgram << ": unknown module '" << name.constData()
                        << "' (rs232, hc05, hc05-3.0, hc06, hc06-3.0, jdy31, hm10, hm10-clone)\n";
                    return Parsed::Error;
                }
                options.modules.append(*variant);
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
    // Runs only when a speed above 0 is set. It goes by station, not by list entry, so a module
    // listed beyond --count is not checked. Adapters plugged later keep their station's variant,
    // so they are covered as well.
    for (int station = 0; options.speed > 0 && station < options.count; ++station) {
        const sim::Variant variant = options.variantAt(station);
        if (!sim::offersSpeed(variant, options.speed)) {
            err << kProgram << ": " << sim::variantLabel(variant).constData() << " cannot be set to "
                << options.speed << " bit/s\n";
            return Parsed::Error;
        }
    }
    // The last station gets address + count - 1. With three adapters the highest start is
    // FF:FF:FF:FF:FF:FD, and FE is refused. This covers the adapters present at the start; those
    // plugged later can still run out, which Line::plug() reports.
    if (options.address > kLastAddress - std::uint64_t(options.count - 1)) {
        err << kProgram << ": " << options.count << " adapters from "
            << formatAddress(options.address).constData() << " run past FF:FF:FF:FF:FF:FF\n";
        return Parsed::Error;
    }
    return Parsed::Run;
}

} // namespace simtool
