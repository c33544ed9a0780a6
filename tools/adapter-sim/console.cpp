/*
 * Reads text commands from standard input, runs them on the simulated adapters of a line and
 * prints each outcome. readCommands() cuts the input into lines; runCommand() picks the station,
 * the first one unless a COM name leads, and looks the next word up in kCommands. Handlers that
 * need only the adapter are wrapped by onAdapter(), the others take the line and the station. A
 * handler runs with outputMutex held, and the end of a timed swap takes the same mutex before it
 * prints.
 */
#include "console.h"

#include "rates.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace simtool {

namespace {

// Held while a command runs and while a swap reports its end, so lines of the two never mix.
std::mutex outputMutex;

// Passes the length along, so a NUL inside the text does not cut it short.
QByteArray bytes(const std::string &s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Names match exactly, in lower case. On an unknown name the result is false and the caller's
// fault stays untouched.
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

// "NAME 30": the remote device connects 30 ms after the OK of the next NAME setting.
void connectAfter(sim::AdapterSim &adapter, const std::string &rest) {
    std::istringstream in(rest);
    std::string keyword;
    int ms = -1;
    // A missing or non-numeric delay fails the extraction, a negative one the range test; 0 is
    // accepted.
    if (!(in >> keyword >> ms) || ms < 0) {
        std::cout << "connect-after needs a keyword and milliseconds" << std::endl;
        return;
    }
    adapter.connectAfterOk(bytes(keyword), ms);
    std::cout << "connect " << ms << " ms after the OK of the next " << keyword << std::endl;
}

void connectAt(sim::AdapterSim &adapter, const std::string &rest) {
    std::istringstream in(rest);
    long long count = 0;
    if (!(in >> count) || count < 1) {
        std::cout << "connect-at needs a byte count from 1" << std::endl;
        return;
    }
    adapter.connectAtByte(count);
    std::cout << "connect after " << count << " more bytes" << std::endl;
}

// What went over the air to the remote device, as C-style escaped text on one line.
void air(sim::AdapterSim &adapter, const std::string &) {
    std::string text;
    for (const char c : adapter.overTheAir()) {
        // Without the cast a byte from 0x80 up would be negative where char is signed, and "%02x"
        // would print it sign-extended, as ffffff80 instead of 80.
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5c, so a backslash in the output always starts an
        // escape.
        if (u >= 0x20 && u < 0x7f && c != '\\') {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            text += hex;
        }
    }
    std::cout << "air: " << text << std::endl;
}

void data(sim::AdapterSim &adapter, const std::string &text) {
    // The text goes out as one line with its inner spaces kept; remoteLines() adds the CR LF.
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
    // Both are optional: what is missing stays 0, meaning no pacing for the rate and no padding
    // for the width.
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
    // "none" alone clears the faults; "none NAME" goes through setFault() for that keyword. An
    // empty keyword makes any other fault apply to every command.
    if (fault == sim::Fault::None && keyword.empty())
        adapter.clearFaults();
    else
        adapter.setFault(fault, bytes(keyword));
    std::cout << "fault " << name << (keyword.empty() ? " for every command" : " for " + keyword)
              << std::endl;
}

void speed(sim::AdapterSim &adapter, const std::string &rest) {
    const int baud = std::atoi(rest.c_str());
    // atoi() gives 0 for text that does not start with a number, so this check is also what turns
    // such input away.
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

void state(Line &, Station &station, const std::string &) {
    const sim::AdapterSim &adapter = *station.adapter;
    const bool plugged = adapter.plugged();
    std::cout << "COM" << station.com << ": "
              << (plugged ? "adapter " + adapter.param("ADDRESS").toStdString() + " on the cable"
                          : std::string("no adapter on the cable"))
              << "\n";
    // A module has no switches; the settings it lacks read empty.
    const bool module = adapter.module() != sim::Module::Rs232;
    if (module)
        std::cout << "module " << sim::variantLabel(adapter.variant()).toStdString() << "\n";
    // For a module, empty settings are left out except ROLE, which then prints as a bare "ROLE=".
    // The key is made a std::string for that test because comparing two char pointers would
    // compare addresses, not text.
    for (const char *key : {"AUTO", "DETECT", "DIP", "RECONNECT", "DISCOVER", "FLOW", "NAME", "ADDRESS",
                            "PIN", "ROLE", "BAUD", "PARITY", "STOP"})
        if (!module || !adapter.param(key).isEmpty() || std::string(key) == "ROLE")
            std::cout << key << "=" << adapter.param(key).toStdString() << "\n";
    std::cout << "speed " << adapter.speed() << ", echo " << (adapter.echo() ? "on" : "off")
              << (plugged ? "" : ", unplugged") << (adapter.hungUp() ? ", hung up" : "") << std::endl;
}

// The commands received since the last time, so a script can wait for a step of the tool before taking its
// own next step.
void received(sim::AdapterSim &adapter, const std::string &) {
    // Fetching and forgetting are one step, so a command that arrives while these lines are
    // printed shows up in the next call instead of being lost. The closing "received end" comes
    // even when there were none, so a script knows the list is complete.
    for (const QByteArray &command : adapter.takeCommands())
        std::cout << "received: " << command.toStdString() << "\n";
    std::cout << "received end" << std::endl;
}

// The power goes off and on: a module takes the settings it keeps for its restart.
void power(sim::AdapterSim &adapter, const std::string &) {
    adapter.powerCycle();
    // The speed is read after the cycle, since the restart can change it.
    std::cout << "power cycled: speed " << adapter.speed() << std::endl;
}

// An HC-05's KEY pin, read at its next power-up: high AT mode, low data mode.
void key(sim::AdapterSim &adapter, const std::string &level) {
    if (level != "high" && level != "low") {
        std::cout << "key high or key low" << std::endl;
        return;
    }
    adapter.setKeyPin(level == "high");
    std::cout << "key " << level << " at the next power-up" << std::endl;
}

void hangUp(sim::AdapterSim &adapter, const std::string &) {
    adapter.hangUp();
    std::cout << "hung up" << std::endl;
}

// The operator's hands at the cable. A station whose swap is under way is left to it.
bool idle(Line &line, const Station &station) {
    // Prints the refusal itself, so a caller only has to return on false.
    if (!line.swapping(station))
        return true;
    std::cout << "COM" << station.com << ": a swap is under way" << std::endl;
    return false;
}

void unplug(Line &line, Station &station, const std::string &) {
    if (!idle(line, station))
        return;
    station.adapter->unplug();
    std::cout << "unplugged: COM" << station.com << std::endl;
}

void plug(Line &line, Station &station, const std::string &) {
    if (!idle(line, station))
        return;
    // AdapterSim::plug() would put a fresh adapter in place of the present one, so an occupied
    // cable is refused here.
    if (station.adapter->plugged()) {
        std::cout << "COM" << station.com << " has an adapter on the cable: unplug or swap" << std::endl;
        return;
    }
    const QByteArray address = line.plugFresh(station);
    if (address.isEmpty())
        std::cout << "COM" << station.com << ": no Bluetooth address left for a fresh adapter" << std::endl;
    else
        std::cout << "plugged: COM" << station.com << " now " << address.toStdString() << std::endl;
}

// Expects outputMutex to be held: by runCommand() for a swap of 0 seconds, by the callback for a
// timed one. An empty address means that no fresh adapter could be given one.
void swapDone(Station &station, const QByteArray &address) {
    if (address.isEmpty())
        std::cout << "COM" << station.com << ": no Bluetooth address left for a fresh adapter" << std::endl;
    else
        std::cout << "swapped: COM" << station.com << " now " << address.toStdString() << std::endl;
}

void swap(Line &line, Station &station, const std::string &rest) {
    double seconds = 2;
    if (!rest.empty()) {
        char *end = nullptr;
        // The end pointer rejects both "abc", where nothing was read, and "2s", where text is left
        // over. isfinite() is needed for "nan", which would pass both range comparisons.
        seconds = std::strtod(rest.c_str(), &end);
        // An hour is far beyond any line's pace, and keeps the milliseconds well inside their type.
        if (end == rest.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 3600) {
            std::cout << "swap takes seconds from 0 to 3600, not '" << rest << "'" << std::endl;
            return;
        }
    }
    if (!idle(line, station))
        return;
    // Done on the spot, without the callback: the mutex is already held here, and locking it a
    // second time on the same thread would deadlock.
    if (seconds == 0) {
        station.adapter->unplug();
        swapDone(station, line.plugFresh(station));
        return;
    }
    // Fractions are kept to the millisecond: 0.25 becomes 250 ms. The command prints nothing
    // itself; the "swapped" line comes from the callback.
    line.swap(station, std::chrono::milliseconds(std::llround(seconds * 1000)),
              [](Station &s, const QByteArray &address) {
                  // Waits for a running command to finish its output. As the mutex is not
                  // recursive, line.swap() must not call this on the calling thread before it
                  // returns.
                  std::lock_guard lock(outputMutex);
                  swapDone(s, address);
              });
}

void help(Line &, Station &, const std::string &) {
    printCommands();
}

using AdapterCommand = void (*)(sim::AdapterSim &adapter, const std::string &rest);
using Command = void (*)(Line &line, Station &station, const std::string &rest);

// The handler is a template argument, so each instance is a plain function that fits the Command
// pointer in the table.
template <AdapterCommand command> void onAdapter(Line &, Station &station, const std::string &rest) {
    command(*station.adapter, rest);
}

// Words are compared exactly and in this order. "quit" and "exit" are missing because runCommand()
// takes them before the search. A new handler must not lock outputMutex, and its help text has to
// be added to printCommands() by hand.
const std::pair<const char *, Command> kCommands[] = {
    {"help", help},
    {"connect", onAdapter<connect>},
    {"disconnect", onAdapter<disconnect>},
    {"connect-after", onAdapter<connectAfter>},
    {"connect-at", onAdapter<connectAt>},
    {"air", onAdapter<air>},
    {"data", onAdapter<data>},
    {"burst", onAdapter<burst>},
    {"fault", onAdapter<fault>},
    {"speed", onAdapter<speed>},
    {"answer", onAdapter<answer>},
    {"state", state},
    {"received", onAdapter<received>},
    {"hangup", onAdapter<hangUp>},
    {"power", onAdapter<power>},
    {"key", onAdapter<key>},
    {"unplug", unplug},
    {"plug", plug},
    {"swap", swap},
};

// "COM<n>" as the first word names the station; 0 when the word is no such name.
int comNumber(const std::string &word) {
    // One to three digits are allowed, which keeps atoi() far from overflow: "COM12" gives 12,
    // while "COM1234", "COMx" and "com1" give 0.
    if (word.size() < 4 || word.size() > 6 || word.compare(0, 3, "COM") != 0 ||
        word.find_first_not_of("0123456789", 3) != std::string::npos)
        return 0;
    return std::atoi(word.c_str() + 3);
}

} // namespace

// Takes no lock, because the help command calls it while runCommand() holds outputMutex.
void printCommands() {
    std::cout << "commands: connect [PEER] | data TEXT | burst N [RATE [BYTES]] | disconnect\n"
              << "          connect-after KEY MS | connect-at BYTES | air\n"
              << "          fault silent|late|error|garbage|long|split|hangup|none [KEYWORD]\n"
              << "          speed BAUD | answer cr|lf | state | received | power | key high|low\n"
              << "          hangup | quit\n"
              << "          unplug | plug | swap [SECONDS]   (COM<n> first: that adapter, else the first)"
              << std::endl;
}

// Returns false only for "quit" or "exit"; a blank line or a faulty command returns true, so
// reading goes on. The line must have at least one station, as the first is the default.
bool runCommand(Line &line, const std::string &text) {
    std::istringstream in(text);
    std::string word;
    if (!(in >> word))
        return true;
    std::lock_guard lock(outputMutex);
    Station *station = &line.stations().front();
    // A word such as "COMx" enters here too, with number 0, so it is treated as a station name and
    // not looked up as a command.
    if (const int com = comNumber(word); com > 0 || word.compare(0, 3, "COM") == 0) {
        station = line.station(com);
        if (!station) {
            std::cout << "no adapter on " << word << " (this simulator has COM" << line.stations().front().com
                      << (line.stations().size() > 1 ? " to COM" + std::to_string(line.stations().back().com)
                                                     : std::string())
                      << ")" << std::endl;
            return true;
        }
        // The command word replaces the COM name. When none follows, the failed read leaves word
        // as it was, so the message still names the port.
        if (!(in >> word)) {
            std::cout << word << " needs a command (try help)" << std::endl;
            return true;
        }
    }
    // Also reached after a COM name: "COM2 quit" ends the whole program, not one station.
    if (word == "quit" || word == "exit")
        return false;
    std::string rest;
    // Blanks before the argument are skipped, inner and trailing ones kept: "data  a b" sends "a
    // b". With no argument rest stays empty.
    std::getline(in >> std::ws, rest);
    for (const auto &[name, command] : kCommands) {
        if (word == name) {
            command(line, *station, rest);
            return true;
        }
    }
    std::cout << "unknown command '" << word << "' (try help)" << std::endl;
    return true;
}

// Polls rather than blocks, so the main thread can stop it on a signal. The end of input is not the end of
// the program: demo scripts start the simulator in the background with stdin from /dev/null.
void readCommands(Line &line, const std::atomic<bool> &stop) {
    std::string buffer;
    char chunk[4096];
    while (!stop) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        // The timeout bounds how long a set stop flag goes unnoticed on a quiet input to about 200
        // ms.
        const int r = ::poll(&pfd, 1, 200);
        if (r < 0 && errno != EINTR)
            return;
        // Covers the timeout and a poll interrupted by a signal; both go back to test stop.
        if (r <= 0)
            continue;
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of input or a read error ends only this function. A last line without its line end
        // is not run.
        if (n <= 0)
            return;
        // A read may bring part of a line or several: after "sta", the bytes "te\nhelp\n" run
        // state and then help. Whatever follows the last line end waits here for the next read.
        buffer.append(chunk, size_t(n));
        size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string text = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            // Input with CR LF ends would otherwise leave the CR in the argument, and "answer lf"
            // would not match its mode.
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            // Quitting is passed on as SIGTERM to the own process, so it takes the same way out as
            // a signal from outside. Lines still in the buffer are not run.
            if (!runCommand(line, text)) {
                ::kill(::getpid(), SIGTERM);
                return;
            }
        }
    }
}

} // namespace simtool
