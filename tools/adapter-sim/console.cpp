#include "console.h"

#include "rates.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace simtool {

namespace {

QByteArray bytes(const std::string &s) {
    return QByteArray(s.data(), qsizetype(s.size()));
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

QByteArray peerOr(const std::string &peer) {
    return peer.empty() ? QByteArray(sim::AdapterSim::kRemotePeer) : bytes(peer);
}

void connect(sim::AdapterSim &adapter, const std::string &peer) {
    adapter.remoteConnect(peerOr(peer));
    std::cout << "connected" << std::endl;
}

void disconnect(sim::AdapterSim &adapter, const std::string &peer) {
    adapter.remoteDisconnect(peerOr(peer));
    std::cout << "disconnected" << std::endl;
}

void data(sim::AdapterSim &adapter, const std::string &text) {
    adapter.remoteLines({bytes(text)});
}

void burst(sim::AdapterSim &adapter, const std::string &rest) {
    std::istringstream args(rest);
    long count = 0;
    int rate = 0;
    if (!(args >> count) || count <= 0) {
        std::cout << "burst needs a line count" << std::endl;
        return;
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
}

void fault(sim::AdapterSim &adapter, const std::string &rest) {
    std::istringstream args(rest);
    std::string name, keyword;
    args >> name >> keyword;
    sim::Fault fault{};
    if (!parseFault(name, fault)) {
        std::cout << "unknown fault '" << name << "'" << std::endl;
        return;
    }
    if (fault == sim::Fault::None && keyword.empty())
        adapter.clearFaults();
    else
        adapter.setFault(fault, bytes(keyword));
    std::cout << "fault " << name << (keyword.empty() ? " for every command" : " for " + keyword)
              << std::endl;
}

void speed(sim::AdapterSim &adapter, const std::string &rest) {
    const int baud = std::atoi(rest.c_str());
    if (!sim::isAdapterRate(baud)) {
        std::cout << "not an adapter speed: " << rest << std::endl;
        return;
    }
    adapter.setSpeed(baud);
    std::cout << "speed " << baud << std::endl;
}

void answer(sim::AdapterSim &adapter, const std::string &mode) {
    if (mode != "cr" && mode != "lf") {
        std::cout << "answer cr or answer lf" << std::endl;
        return;
    }
    adapter.setAnswerAt(mode == "lf" ? sim::AdapterSim::AnswerAt::Lf : sim::AdapterSim::AnswerAt::Cr);
    std::cout << "answer at " << mode << std::endl;
}

void state(sim::AdapterSim &adapter, const std::string &) {
    for (const char *key : {"AUTO", "DETECT", "DIP", "RECONNECT", "DISCOVER", "FLOW", "NAME", "ADDRESS",
                            "PIN", "ROLE", "BAUD", "PARITY", "STOP"})
        std::cout << key << "=" << adapter.param(key).toStdString() << "\n";
    std::cout << "speed " << adapter.speed() << ", echo " << (adapter.echo() ? "on" : "off")
              << (adapter.hungUp() ? ", hung up" : "") << std::endl;
}

// The commands received since the last time, so a script can wait for a step of the tool before taking its
// own next step.
void received(sim::AdapterSim &adapter, const std::string &) {
    for (const QByteArray &command : adapter.takeCommands())
        std::cout << "received: " << command.toStdString() << "\n";
    std::cout << "received end" << std::endl;
}

void hangUp(sim::AdapterSim &adapter, const std::string &) {
    adapter.hangUp();
    std::cout << "hung up" << std::endl;
}

void help(sim::AdapterSim &, const std::string &) {
    printCommands();
}

using Command = void (*)(sim::AdapterSim &adapter, const std::string &rest);

const std::pair<const char *, Command> kCommands[] = {
    {"help", help},   {"connect", connect},   {"disconnect", disconnect}, {"data", data},
    {"burst", burst}, {"fault", fault},       {"speed", speed},           {"answer", answer},
    {"state", state}, {"received", received}, {"hangup", hangUp},
};

} // namespace

void printCommands() {
    std::cout << "commands: connect [PEER] | data TEXT | burst N [RATE [BYTES]] | disconnect\n"
              << "          fault silent|late|error|garbage|long|split|hangup|none [KEYWORD]\n"
              << "          speed BAUD | answer cr|lf | state | received | hangup | quit" << std::endl;
}

bool runCommand(sim::AdapterSim &adapter, const std::string &line) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word))
        return true;
    if (word == "quit" || word == "exit")
        return false;
    std::string rest;
    std::getline(in >> std::ws, rest);
    for (const auto &[name, command] : kCommands) {
        if (word == name) {
            command(adapter, rest);
            return true;
        }
    }
    std::cout << "unknown command '" << word << "' (try help)" << std::endl;
    return true;
}

// Polls rather than blocks, so the main thread can stop it on a signal. The end of input is not the end of
// the program: demo scripts start the simulator in the background with stdin from /dev/null.
void readCommands(sim::AdapterSim &adapter, const std::atomic<bool> &stop) {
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
            if (!runCommand(adapter, line)) {
                ::kill(::getpid(), SIGTERM);
                return;
            }
        }
    }
}

} // namespace simtool
