// quillor-adapter-sim: a simulated adapter on a pseudo-terminal, linked into Quillor's port map as COMn, so
// the tool can be tried and demonstrated without the hardware. Commands on stdin play the remote Bluetooth
// side and make the adapter misbehave.

#include "adaptersim.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

const char *const kProgram = "quillor-adapter-sim";

void usage(std::ostream &out) {
    // In the form help2man reads: the man page is made from it.
    out << "Usage: " << kProgram << " [--port-map DIR] [--com N] [--speed BAUD] [--answer-at cr|lf]\n"
        << "\n"
        << "Options:\n"
        << "  --port-map DIR     folder of Quillor's port links (default: Quillor's data folder + /ports)\n"
        << "  --com N            link the simulator as COM<N> (default 1)\n"
        << "  --speed BAUD       the adapter's serial speed (default 19200)\n"
        << "  --answer-at cr|lf  while echoing, answer on a line of its own (cr, default) or right after\n"
        << "                     the echoed LF of the command (lf)\n"
        << "  -h, --help         this help\n";
}

void help() {
    std::cout << "commands: connect [PEER] | data TEXT | burst N [RATE [BYTES]] | disconnect\n"
              << "          fault silent|late|error|garbage|long|split|hangup|none [KEYWORD]\n"
              << "          speed BAUD | answer cr|lf | state | received | hangup | quit" << std::endl;
}

bool isAdapterRate(int baud) {
    for (int r : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600}) {
        if (r == baud)
            return true;
    }
    return false;
}

bool parseFault(const std::string &name, sim::Fault &fault) {
    static const std::pair<const char *, sim::Fault> kFaults[] = {
        {"none", sim::Fault::None},        {"silent", sim::Fault::Silent},   {"late", sim::Fault::Late},
        {"error", sim::Fault::Error},      {"garbage", sim::Fault::Garbage}, {"long", sim::Fault::LongLine},
        {"split", sim::Fault::SplitBytes}, {"hangup", sim::Fault::HangUp},
    };
    for (const auto &[n, f] : kFaults) {
        if (name == n) {
            fault = f;
            return true;
        }
    }
    return false;
}

QByteArray bytes(const std::string &s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Returns false when the program should end.
bool handle(sim::AdapterSim &adapter, const std::string &line) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word))
        return true;
    std::string rest;
    std::getline(in >> std::ws, rest);

    if (word == "quit" || word == "exit")
        return false;
    if (word == "help") {
        help();
    } else if (word == "connect") {
        if (rest.empty())
            adapter.remoteConnect();
        else
            adapter.remoteConnect(bytes(rest));
        std::cout << "connected" << std::endl;
    } else if (word == "disconnect") {
        if (rest.empty())
            adapter.remoteDisconnect();
        else
            adapter.remoteDisconnect(bytes(rest));
        std::cout << "disconnected" << std::endl;
    } else if (word == "data") {
        adapter.remoteLines({bytes(rest)});
    } else if (word == "burst") {
        std::istringstream args(rest);
        long count = 0;
        int rate = 0;
        if (!(args >> count) || count <= 0) {
            std::cout << "burst needs a line count" << std::endl;
            return true;
        }
        int width = 0;
        args >> rate >> width;
        QList<QByteArray> lines;
        lines.reserve(qsizetype(count));
        for (long i = 1; i <= count; ++i) {
            QByteArray line =
                "line " + QByteArray::number(qlonglong(i)) + " of " + QByteArray::number(qlonglong(count));
            // With a width, each line is padded so that it and its CR LF take that many bytes.
            if (width > 2 && line.size() < width - 2)
                line.append(QByteArray(width - 2 - line.size(), '.'));
            lines.append(line);
        }
        adapter.remoteLines(lines, rate);
        std::cout << "queued " << count << " lines"
                  << (rate > 0 ? " at " + std::to_string(rate) + " lines/s" : "") << std::endl;
    } else if (word == "fault") {
        std::istringstream args(rest);
        std::string name, keyword;
        args >> name >> keyword;
        sim::Fault fault{};
        if (!parseFault(name, fault)) {
            std::cout << "unknown fault '" << name << "'" << std::endl;
            return true;
        }
        if (fault == sim::Fault::None && keyword.empty())
            adapter.clearFaults();
        else
            adapter.setFault(fault, bytes(keyword));
        std::cout << "fault " << name << (keyword.empty() ? " for every command" : " for " + keyword)
                  << std::endl;
    } else if (word == "speed") {
        const int baud = std::atoi(rest.c_str());
        if (!isAdapterRate(baud)) {
            std::cout << "not an adapter speed: " << rest << std::endl;
            return true;
        }
        adapter.setSpeed(baud);
        std::cout << "speed " << baud << std::endl;
    } else if (word == "answer") {
        if (rest != "cr" && rest != "lf") {
            std::cout << "answer cr or answer lf" << std::endl;
            return true;
        }
        adapter.setAnswerAt(rest == "lf" ? sim::AdapterSim::AnswerAt::Lf : sim::AdapterSim::AnswerAt::Cr);
        std::cout << "answer at " << rest << std::endl;
    } else if (word == "state") {
        for (const char *key : {"AUTO", "DETECT", "DIP", "RECONNECT", "DISCOVER", "FLOW", "NAME", "ADDRESS",
                                "PIN", "ROLE", "BAUD", "PARITY", "STOP"})
            std::cout << key << "=" << adapter.param(key).toStdString() << "\n";
        std::cout << "speed " << adapter.speed() << ", echo " << (adapter.echo() ? "on" : "off")
                  << (adapter.hungUp() ? ", hung up" : "") << std::endl;
    } else if (word == "received") {
        // The commands received since the last time, so a script can wait for a step of the tool before
        // taking its own next step.
        for (const QByteArray &command : adapter.takeCommands())
            std::cout << "received: " << command.toStdString() << "\n";
        std::cout << "received end" << std::endl;
    } else if (word == "hangup") {
        adapter.hangUp();
        std::cout << "hung up" << std::endl;
    } else {
        std::cout << "unknown command '" << word << "' (try help)" << std::endl;
    }
    return true;
}

// Reads stdin without ever blocking for good, so the main thread can stop it on a signal. End of input is not
// the end of the program: demo scripts start the simulator in the background with stdin from /dev/null.
void readCommands(sim::AdapterSim &adapter, std::atomic<bool> &stop) {
    std::string buffer;
    char chunk[4096];
    while (!stop) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        const int r = ::poll(&pfd, 1, 200);
        if (r < 0 && errno != EINTR)
            return;
        if (r <= 0)
            continue;
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;
        buffer.append(chunk, size_t(n));
        size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!handle(adapter, line)) {
                // Wake the main thread the same way a signal would.
                ::kill(::getpid(), SIGTERM);
                return;
            }
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Quillor"));
    QCoreApplication::setOrganizationName(QString());
    QString portMap =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/ports");
    int com = 1;
    int speed = 19200;
    auto answerAt = sim::AdapterSim::AnswerAt::Cr;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--port-map" && hasValue) {
            portMap = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--com" && hasValue) {
            com = std::atoi(argv[++i]);
            if (com < 1) {
                std::cerr << kProgram << ": bad port number '" << argv[i] << "'\n";
                return 2;
            }
        } else if (arg == "--speed" && hasValue) {
            speed = std::atoi(argv[++i]);
            if (!isAdapterRate(speed)) {
                std::cerr << kProgram << ": not an adapter speed '" << argv[i] << "'\n";
                return 2;
            }
        } else if (arg == "--answer-at" && hasValue) {
            const std::string mode = argv[++i];
            if (mode != "cr" && mode != "lf") {
                std::cerr << kProgram << ": --answer-at takes cr or lf\n";
                return 2;
            }
            answerAt = mode == "lf" ? sim::AdapterSim::AnswerAt::Lf : sim::AdapterSim::AnswerAt::Cr;
        } else {
            std::cerr << kProgram << ": unexpected argument '" << arg << "'\n";
            usage(std::cerr);
            return 2;
        }
    }

    // Block the ending signals before any thread starts, so every thread inherits the mask and only sigwait()
    // below receives them; the link is then always removed on the way out.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int status = 0;
    try {
        sim::AdapterSim adapter;
        adapter.setSpeed(speed);
        adapter.setAnswerAt(answerAt);
        if (!adapter.linkAs(portMap, com)) {
            std::cerr << kProgram << ": cannot link "
                      << QDir(portMap).filePath(QStringLiteral("COM%1").arg(com)).toStdString() << ": "
                      << std::strerror(errno) << "\n";
            return 1;
        }
        std::cout << kProgram << ": COM" << com << " -> " << adapter.devicePath().toStdString() << " at "
                  << speed << " bit/s" << std::endl;
        help();

        std::atomic<bool> stop{false};
        std::thread reader([&] { readCommands(adapter, stop); });
        int signal = 0;
        sigwait(&ending, &signal);
        stop = true;
        reader.join();
    } catch (const std::exception &e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        status = 1;
    }
    return status;
}
