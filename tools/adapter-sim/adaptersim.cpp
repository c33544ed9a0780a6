#include "adaptersim.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct SpeedCode {
    speed_t code;
    int baud;
};

// The rates the adapter itself supports; the PC side may pick others, which simply never match.
constexpr SpeedCode kSpeeds[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

int baudOf(speed_t code) {
    for (const SpeedCode &s : kSpeeds) {
        if (s.code == code)
            return s.baud;
    }
    return 0;
}

bool isAdapterRate(int baud) {
    return std::any_of(std::begin(kSpeeds), std::end(kSpeeds),
                       [baud](const SpeedCode &s) { return s.baud == baud; });
}

// Switch parameters hold "Y"/"N"; FLOW is reported differently from the others.
bool isSwitchKey(const QByteArray &key) {
    return key == "AUTO" || key == "DETECT" || key == "DIP" || key == "RECONNECT" || key == "DISCOVER" ||
           key == "FLOW";
}

QByteArray keywordOf(const QByteArray &command) {
    const qsizetype eq = command.indexOf('=');
    return eq < 0 ? command : command.left(eq);
}

void setCloexec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// One piece of output for the PC side. Pacing and the actions that must follow the last byte (a speed switch
// after the "OK" of BAUD=, a hang-up) travel with the bytes so they stay ordered with everything else.
struct Chunk {
    QByteArray data;
    qsizetype offset = 0;
    Clock::time_point enqueuedAt{};
    Clock::time_point notBefore{}; // absolute earliest start
    Clock::duration gap{};         // earliest start relative to the previous chunk's start
    int speedAfter = 0;
    bool hangUpAfter = false;
    bool started = false;
    Clock::time_point hangDeadline{};

    bool plain() const {
        return notBefore == Clock::time_point{} && gap == Clock::duration{} && speedAfter == 0 &&
               !hangUpAfter;
    }
};

// What a command would do if the adapter accepts it; applied only when no fault suppresses it.
struct Outcome {
    bool error = false;
    bool hasValue = false;
    QByteArray value;
    QByteArray setKey;
    QByteArray setValue;
    int echoTo = -1;
    int newSpeed = 0;
};

} // namespace

struct AdapterSim::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable idleCv; // output drained, or the device hung up
    std::thread thread;
    std::thread::id simThread; // set by the thread itself under the mutex, so reading it never races

    int master = -1;
    int slave = -1;
    int wake = -1;
    QString path;
    QString linkPath;

    bool stop = false;
    bool hangRequested = false;
    bool hung = false;

    int speed = 19200;
    std::map<QByteArray, QByteArray> params;
    bool echo = true;

    std::vector<RxByte> rx;
    QList<QByteArray> commands;
    QByteArray current;      // the command being received
    QByteArray pendingEcho;  // echo held back while the command might be one that must stay silent
    bool lastSilent = false; // swallow the echo of the line end that trails a silent command

    std::map<QByteArray, Fault> faults; // empty keyword: every command
    int lateMs = 500;
    AdapterSim::AnswerAt answerAt = AdapterSim::AnswerAt::Cr;

    std::deque<Chunk> queue;
    bool outputBlocked = false; // the pty refused bytes; wait for POLLOUT
    Clock::time_point lastStart{};
    Clock::time_point lastDone{};
    Clock::time_point inputBackoffUntil{};

    void wakeThread() const {
        if (wake < 0 || std::this_thread::get_id() == simThread)
            return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }

    void enqueue(Chunk c) {
        if (hung || hangRequested)
            return;
        c.enqueuedAt = Clock::now();
        // Echo arrives byte by byte; folding small plain pieces together keeps the write count low.
        if (!queue.empty() && c.plain() && queue.back().plain() && c.data.size() <= 4096 &&
            queue.back().data.size() <= 65536) {
            queue.back().data.append(c.data);
        } else {
            queue.push_back(std::move(c));
        }
        wakeThread();
    }

    void enqueuePlain(const QByteArray &bytes) {
        if (bytes.isEmpty())
            return;
        Chunk c;
        c.data = bytes;
        enqueue(std::move(c));
    }

    int pcSpeed() const {
        termios tio{};
        if (slave < 0 || ::tcgetattr(slave, &tio) != 0)
            return 0;
        return baudOf(::cfgetospeed(&tio));
    }

    void applySpeed(int baud) {
        speed = baud;
        params["BAUD"] = QByteArray::number(baud);
    }

    Fault faultFor(const QByteArray &keyword) const {
        auto it = faults.find(keyword);
        if (it != faults.end())
            return it->second;
        it = faults.find(QByteArray());
        return it != faults.end() ? it->second : Fault::None;
    }

    // Whether the partial command could still turn out to be one a Silent fault applies to, so its echo must
    // wait.
    bool mightBeSilent(const QByteArray &partial) const {
        for (const auto &[keyword, fault] : faults) {
            if (fault != Fault::Silent)
                continue;
            if (keyword.isEmpty() || keyword.startsWith(partial) || partial.startsWith(keyword + '='))
                return true;
        }
        return false;
    }

    QByteArray display(const QByteArray &key) const {
        const QByteArray v = params.at(key);
        if (key == "FLOW")
            return v == "Y" ? "Yes" : "No";
        if (isSwitchKey(key))
            return v == "Y" ? "Enable" : "Disable";
        if (key == "ROLE")
            return v == "M" ? "Master" : "Slave";
        if (key == "PARITY")
            return v == "O" ? "Odd" : v == "E" ? "Even" : "None";
        if (key == "STOP")
            return v == "2" ? "Stop bit is Two" : "Stop bit is One";
        return v;
    }

    Outcome evaluate(const QByteArray &cmd) const {
        Outcome o;
        if (cmd == "AT")
            return o;
        const qsizetype eq = cmd.indexOf('=');
        if (eq < 0) {
            o.error = true;
            return o;
        }
        const QByteArray key = cmd.left(eq);
        const QByteArray val = cmd.mid(eq + 1);
        if (key == "ECHO") {
            if (val == "Y" || val == "N")
                o.echoTo = val == "Y" ? 1 : 0;
            else
                o.error = true;
            return o;
        }
        if (params.find(key) == params.end()) {
            o.error = true;
            return o;
        }
        if (val == "?") {
            o.hasValue = true;
            o.value = display(key);
            return o;
        }
        bool valid = false;
        if (isSwitchKey(key)) {
            valid = val == "Y" || val == "N";
        } else if (key == "NAME" || key == "PIN") {
            valid = true;
        } else if (key == "ROLE") {
            valid = val == "M" || val == "S";
        } else if (key == "PARITY") {
            valid = val == "N" || val == "O" || val == "E";
        } else if (key == "STOP") {
            valid = val == "1" || val == "2";
        } else if (key == "BAUD") {
            bool ok = false;
            const int baud = val.toInt(&ok);
            // Only the canonical digits: "019200" or "+19200" are not rates the adapter knows.
            if (ok && isAdapterRate(baud) && QByteArray::number(baud) == val) {
                o.newSpeed = baud;
                return o;
            }
        }
        if (!valid) {
            o.error = true;
            return o;
        }
        o.setKey = key;
        o.setValue = val;
        return o;
    }

    void queueReply(const QByteArray &reply, Fault fault, int speedAfter, Clock::time_point completedAt) {
        switch (fault) {
        case Fault::Late: {
            Chunk c;
            c.data = reply;
            c.notBefore = completedAt + std::chrono::milliseconds(lateMs);
            c.speedAfter = speedAfter;
            enqueue(std::move(c));
            return;
        }
        case Fault::SplitBytes:
            for (qsizetype i = 0; i < reply.size(); ++i) {
                Chunk c;
                c.data = reply.mid(i, 1);
                c.gap = 2ms;
                c.speedAfter = i + 1 == reply.size() ? speedAfter : 0;
                enqueue(std::move(c));
            }
            return;
        case Fault::HangUp: {
            Chunk half;
            half.data = reply.left(reply.size() / 2);
            half.gap = 1ms; // keep it apart from the echo so it cannot merge into it
            enqueue(std::move(half));
            Chunk end;
            end.hangUpAfter = true;
            end.gap = 30ms; // give the pty time to carry the half reply to the PC side before it vanishes
            enqueue(std::move(end));
            return;
        }
        default: {
            Chunk c;
            c.data = reply;
            c.speedAfter = speedAfter;
            enqueue(std::move(c));
            return;
        }
        }
    }

    void completeCommand(const QByteArray &cmd, char terminator, bool gateOpen, Clock::time_point at) {
        commands.append(cmd);
        const Fault fault = faultFor(keywordOf(cmd));
        if (fault == Fault::Silent) {
            pendingEcho.clear();
            lastSilent = true;
            return;
        }
        lastSilent = false;
        if (!gateOpen) {
            pendingEcho.clear();
            return;
        }
        const bool echoWasOn = echo;
        if (echoWasOn) {
            pendingEcho.append(terminator);
            enqueuePlain(pendingEcho);
        }
        pendingEcho.clear();

        Outcome o = evaluate(cmd);
        QByteArray reply = echoWasOn && answerAt == AnswerAt::Cr ? QByteArray("\r\n") : QByteArray();
        if (o.error || fault == Fault::Error) {
            reply += "ERROR\r\n";
            queueReply(reply, fault == Fault::Error ? Fault::None : fault, 0, at);
            return;
        }
        if (!o.setKey.isEmpty())
            params[o.setKey] = o.setValue;
        if (o.echoTo >= 0)
            echo = o.echoTo == 1;
        if (o.hasValue) {
            if (fault == Fault::Garbage) {
                reply += QByteArray("\x00\x01\x80", 3) + o.value + QByteArray("\xff\x1f", 2);
            } else if (fault == Fault::LongLine) {
                const qsizetype fill = std::max<qsizetype>(0, 1200 - o.value.size());
                QByteArray line;
                line.reserve(1200);
                for (qsizetype i = 0; i < fill; ++i)
                    line.append(char('A' + i % 26));
                reply += line + o.value;
            } else {
                reply += o.value;
            }
            reply += "\r\n";
        }
        reply += "OK\r\n";
        queueReply(reply, fault, o.newSpeed, at);
    }

    void processBytes(const char *bytes, ssize_t n, Clock::time_point at) {
        const bool gateOpen = pcSpeed() == speed;
        for (ssize_t i = 0; i < n; ++i) {
            const char b = bytes[i];
            rx.push_back(RxByte{at, b});
            if (b == '\n' || b == '\r') {
                if (current.isEmpty()) {
                    // The second half of the tool's LF CR line end; echo it like any byte unless it trails a
                    // command the adapter is pretending not to have heard.
                    if (gateOpen && echo && !lastSilent && faultFor(QByteArray()) != Fault::Silent)
                        enqueuePlain(QByteArray(1, b));
                    lastSilent = false;
                    continue;
                }
                const QByteArray cmd = current;
                current.clear();
                completeCommand(cmd, b, gateOpen, at);
                continue;
            }
            current.append(b);
            if (gateOpen && echo) {
                pendingEcho.append(b);
                if (!mightBeSilent(current)) {
                    enqueuePlain(pendingEcho);
                    pendingEcho.clear();
                }
            }
        }
    }

    void readInput() {
        char buf[16384];
        for (int round = 0; round < 8; ++round) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                processBytes(buf, n, Clock::now());
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // EIO or end of file: no slave side open. We hold one ourselves, so this should not happen; back
            // off rather than spin if it does.
            inputBackoffUntil = Clock::now() + 20ms;
            return;
        }
    }

    Clock::time_point readyAt(const Chunk &c) const {
        Clock::time_point t = c.notBefore;
        if (c.gap != Clock::duration{})
            t = std::max(t, lastStart + c.gap);
        return t;
    }

    void doHangUp() {
        if (hung)
            return;
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        master = -1;
        slave = -1;
        hung = true;
        queue.clear();
        idleCv.notify_all();
    }

    // Writes whatever is due, as far as the pty takes it. Called with the mutex held.
    void pump() {
        outputBlocked = false;
        while (!queue.empty() && master >= 0) {
            const Clock::time_point now = Clock::now();
            Chunk &c = queue.front();
            if (!c.started) {
                const Clock::time_point ready = readyAt(c);
                if (ready > now)
                    break;
                c.started = true;
                lastStart = std::max({ready, c.enqueuedAt, lastDone});
                if (c.hangUpAfter && c.hangDeadline == Clock::time_point{})
                    c.hangDeadline = now + 1s;
            }
            if (c.offset < c.data.size()) {
                const size_t want = size_t(std::min<qsizetype>(c.data.size() - c.offset, 1 << 16));
                const ssize_t n = ::write(master, c.data.constData() + c.offset, want);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        outputBlocked = true;
                        break;
                    }
                    // The pty refuses the bytes for good; drop them rather than spin.
                    c.offset = c.data.size();
                } else {
                    c.offset += n;
                }
                if (c.offset < c.data.size())
                    continue;
            }
            if (c.hangUpAfter) {
                // Hang up once the PC side has read what came before, so the half reply is not flushed away
                // with the hang-up before anyone saw it.
                int pending = 0;
                if (::ioctl(slave, FIONREAD, &pending) == 0 && pending > 0 && now < c.hangDeadline) {
                    c.notBefore = now + 5ms;
                    c.started = false;
                    c.gap = {};
                    break;
                }
                doHangUp();
                return;
            }
            const int speedAfter = c.speedAfter;
            queue.pop_front();
            lastDone = Clock::now();
            if (speedAfter)
                applySpeed(speedAfter);
        }
        if (queue.empty())
            idleCv.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        simThread = std::this_thread::get_id();
        while (!stop) {
            if (hangRequested)
                doHangUp();
            pump();

            pollfd fds[2] = {{wake, POLLIN, 0}, {master, 0, 0}};
            nfds_t count = 1;
            const Clock::time_point now = Clock::now();
            Clock::time_point until = Clock::time_point::max();
            if (master >= 0) {
                count = 2;
                if (now >= inputBackoffUntil)
                    fds[1].events |= POLLIN;
                else
                    until = inputBackoffUntil;
                if (outputBlocked)
                    fds[1].events |= POLLOUT;
                else if (!queue.empty())
                    until = std::min(until, queue.front().started ? now : readyAt(queue.front()));
            }
            timespec ts{};
            timespec *timeout = nullptr;
            if (until != Clock::time_point::max()) {
                const auto ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(until - now, 0ns));
                ts.tv_sec = time_t(ns.count() / 1000000000);
                ts.tv_nsec = long(ns.count() % 1000000000);
                timeout = &ts;
            }

            lock.unlock();
            const int r = ::ppoll(fds, count, timeout, nullptr);
            lock.lock();
            if (r <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                uint64_t value = 0;
                [[maybe_unused]] ssize_t n = ::read(wake, &value, sizeof value);
            }
            if (count == 2 && master >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                readInput();
                if (fds[1].revents & (POLLHUP | POLLERR))
                    inputBackoffUntil = Clock::now() + 20ms;
            }
        }
    }
};

AdapterSim::AdapterSim() : d(std::make_unique<Impl>()) {
    if (::openpty(&d->master, &d->slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));

    char name[128] = {};
    if (::ptsname_r(d->master, name, sizeof name) != 0 && ::ttyname_r(d->slave, name, sizeof name) != 0) {
        ::close(d->master);
        ::close(d->slave);
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    d->path = QString::fromLocal8Bit(name);

    // Raw at the adapter's own speed, so a PC side that does not touch the settings still gets answers.
    termios tio{};
    ::tcgetattr(d->slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(d->slave, TCSANOW, &tio);

    ::fcntl(d->master, F_SETFL, ::fcntl(d->master, F_GETFL) | O_NONBLOCK);
    setCloexec(d->master);
    setCloexec(d->slave);

    d->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->wake < 0) {
        ::close(d->master);
        ::close(d->slave);
        throw std::runtime_error(std::string("eventfd failed: ") + std::strerror(errno));
    }

    d->params = {
        {"AUTO", "N"},
        {"DETECT", "N"},
        {"DIP", "Y"},
        {"RECONNECT", "Y"},
        {"DISCOVER", "Y"},
        {"FLOW", "N"},
        {"NAME", "Quillor-SIM"},
        {"ADDRESS", "00:12:6F:00:AB:01"},
        {"PIN", "1234"},
        {"ROLE", "S"},
        {"BAUD", "19200"},
        {"PARITY", "N"},
        {"STOP", "1"},
    };

    d->thread = std::thread([this] { d->run(); });
}

AdapterSim::~AdapterSim() {
    {
        std::lock_guard lock(d->mutex);
        d->stop = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(d->wake, &one, sizeof one);
    d->thread.join();

    // Only remove the link if it still names our device; another simulator may have taken the port number
    // since.
    if (!d->linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(d->linkPath);
        char target[4096] = {};
        const ssize_t len = ::readlink(link.constData(), target, sizeof target - 1);
        if (len > 0 && QByteArray(target, len) == QFile::encodeName(d->path))
            ::unlink(link.constData());
    }
    if (d->master >= 0)
        ::close(d->master);
    if (d->slave >= 0)
        ::close(d->slave);
    ::close(d->wake);
}

QString AdapterSim::devicePath() const {
    std::lock_guard lock(d->mutex);
    return d->path;
}

bool AdapterSim::linkAs(const QString &portMapDir, int portNumber) {
    std::lock_guard lock(d->mutex);
    if (!QDir().mkpath(portMapDir))
        return false;
    const QString link = QDir(portMapDir).absoluteFilePath(QStringLiteral("COM%1").arg(portNumber));
    const QByteArray linkName = QFile::encodeName(link);
    if (!d->linkPath.isEmpty() && d->linkPath != link)
        ::unlink(QFile::encodeName(d->linkPath).constData());
    // unlink rather than QFile::remove: a dangling link left by a crashed run does not "exist" for QFile.
    if (::unlink(linkName.constData()) != 0 && errno != ENOENT)
        return false;
    if (::symlink(QFile::encodeName(d->path).constData(), linkName.constData()) != 0)
        return false;
    d->linkPath = link;
    return true;
}

void AdapterSim::setSpeed(int baud) {
    std::lock_guard lock(d->mutex);
    d->applySpeed(baud);
}

int AdapterSim::speed() const {
    std::lock_guard lock(d->mutex);
    return d->speed;
}

QByteArray AdapterSim::param(const QByteArray &keyword) const {
    std::lock_guard lock(d->mutex);
    auto it = d->params.find(keyword);
    return it != d->params.end() ? it->second : QByteArray();
}

void AdapterSim::setParam(const QByteArray &keyword, const QByteArray &value) {
    std::lock_guard lock(d->mutex);
    if (keyword == "BAUD") {
        bool ok = false;
        const int baud = value.toInt(&ok);
        if (ok && baud > 0)
            d->applySpeed(baud);
        return;
    }
    d->params[keyword] = value;
}

bool AdapterSim::echo() const {
    std::lock_guard lock(d->mutex);
    return d->echo;
}

std::vector<RxByte> AdapterSim::receivedBytes() const {
    std::lock_guard lock(d->mutex);
    return d->rx;
}

QByteArray AdapterSim::received() const {
    std::lock_guard lock(d->mutex);
    QByteArray bytes;
    bytes.reserve(qsizetype(d->rx.size()));
    for (const RxByte &b : d->rx)
        bytes.append(b.byte);
    return bytes;
}

QList<QByteArray> AdapterSim::commands() const {
    std::lock_guard lock(d->mutex);
    return d->commands;
}

QList<QByteArray> AdapterSim::takeCommands() {
    std::lock_guard lock(d->mutex);
    return std::exchange(d->commands, {});
}

void AdapterSim::clearReceived() {
    std::lock_guard lock(d->mutex);
    d->rx.clear();
    d->commands.clear();
}

void AdapterSim::setFault(Fault fault, const QByteArray &onlyKeyword) {
    std::lock_guard lock(d->mutex);
    if (fault == Fault::None)
        d->faults.erase(onlyKeyword);
    else
        d->faults[onlyKeyword] = fault;
}

void AdapterSim::clearFaults() {
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

void AdapterSim::setAnswerAt(AnswerAt mode) {
    std::lock_guard lock(d->mutex);
    d->answerAt = mode;
}

void AdapterSim::setLateMs(int ms) {
    std::lock_guard lock(d->mutex);
    d->lateMs = std::max(0, ms);
}

void AdapterSim::sendRaw(const QByteArray &bytes) {
    std::lock_guard lock(d->mutex);
    d->enqueuePlain(bytes);
}

void AdapterSim::remoteConnect(const QByteArray &peer) {
    std::lock_guard lock(d->mutex);
    d->enqueuePlain("CONNECT : " + peer + "\r\n");
}

void AdapterSim::remoteLines(const QList<QByteArray> &lines, int linesPerSecond) {
    std::lock_guard lock(d->mutex);
    if (linesPerSecond <= 0) {
        // One buffer for the whole burst: the pump then hands the pty 64 KiB at a time.
        qsizetype total = 0;
        for (const QByteArray &line : lines)
            total += line.size() + 2;
        Chunk c;
        c.data.reserve(total);
        for (const QByteArray &line : lines) {
            c.data.append(line);
            c.data.append("\r\n", 2);
        }
        if (!c.data.isEmpty())
            d->enqueue(std::move(c));
        return;
    }
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / linesPerSecond));
    bool first = true;
    for (const QByteArray &line : lines) {
        Chunk c;
        c.data = line + "\r\n";
        // The first line goes out right away; each later one a period after the start of the one before.
        if (!first)
            c.gap = period;
        first = false;
        d->enqueue(std::move(c));
    }
}

void AdapterSim::remoteDisconnect(const QByteArray &peer) {
    std::lock_guard lock(d->mutex);
    d->enqueuePlain("DISCONNECT : " + peer + "\r\n");
}

bool AdapterSim::outputIdle() const {
    std::lock_guard lock(d->mutex);
    return d->queue.empty();
}

bool AdapterSim::waitOutputIdle(int timeoutMs) const {
    std::unique_lock lock(d->mutex);
    return d->idleCv.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                              [this] { return d->queue.empty(); });
}

void AdapterSim::hangUp() {
    std::unique_lock lock(d->mutex);
    if (d->hung)
        return;
    d->hangRequested = true;
    d->queue.clear();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(d->wake, &one, sizeof one);
    // Wait for the simulator's thread to close the pty, so the PC side sees the hang-up once we return.
    d->idleCv.wait_for(lock, 5s, [this] { return d->hung; });
}

bool AdapterSim::hungUp() const {
    std::lock_guard lock(d->mutex);
    return d->hung;
}

} // namespace sim
