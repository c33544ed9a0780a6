/*
 * Simulates an rs232 adapter or an AT module behind a pseudo-terminal, which a program opens by
 * its device path or COMn link. What the program writes arrives on the I/O thread and goes to the
 * module's or the adapter's protocol, depending on the variant plugged in and on data mode.
 * Replies and text from the remote side leave through one output queue, in a common order.
 * Unplugging and plugging swap the adapter while the pseudo-terminal stays, so a test can change
 * adapters under an open port.
 */
#include "adaptersim.h"

#include "faults.h"
#include "iothread.h"
#include "moduleprotocol.h"
#include "portlink.h"
#include "protocol.h"
#include "pseudoterminal.h"

#include <algorithm>

// The public face of the simulator: each call takes the one mutex and hands on to the part that keeps the
// rule, so the parts themselves need no locking of their own. The parts: PseudoTerminal (the device),
// PortLink (its COMn name in a port map), IoThread with its OutputQueue (reading, recording and writing the
// bytes), Protocol (the rs232 adapter's commands, echo and parameters, and data mode for every kind),
// ModuleProtocol (an AT module's framing, dialect and settings) and Faults (the misbehaviour asked for).

namespace sim {

namespace {

QByteArray connectNotice(const QByteArray &peer) {
    return "CONNECT : " + peer + "\r\n";
}

} // namespace

// The order of the members matters: io is built on mutex and pty, and protocol and module on
// faults and io.output(), so each comes after what it uses. The callbacks read plugged and variant
// without locking and rely on the I/O thread holding the mutex it was given.
struct AdapterSim::Impl {
    mutable std::mutex mutex;
    PseudoTerminal pty;
    PortLink link;
    Faults faults;
    bool plugged = true;
    Variant variant = Variant::Rs232;
    IoThread io{mutex, pty,
                [this](const char *bytes, qsizetype count, Clock::time_point at) {
                    // With nothing plugged in, the bytes reach neither protocol, so they are not
                    // answered or recorded as commands.
                    if (!plugged)
                        return;
                    // In data mode a module's bytes go to protocol too. The question is asked for
                    // the time of the bytes, not for now, because data mode begins at a given
                    // point in time.
                    if (isModule() && !protocol.dataMode(at))
                        module.receive(bytes, count, pty.pcSpeed(), at);
                    else
                        protocol.receive(bytes, count, pty.pcSpeed(), at);
                },
                [this](int baud) {
                    if (isModule())
                        module.replySent(baud);
                    else
                        protocol.setSpeed(baud);
                },
                [this](Clock::time_point now) {
                    // time_point::max() lies beyond any real time, so an rs232 adapter or an empty
                    // socket asks for no wake-up.
                    return plugged && isModule() ? module.tick(now) : Clock::time_point::max();
                }};
    Protocol protocol{faults, io.output()};
    // The module reports its commands and the start of data mode to protocol, so commands() and
    // dataMode() have one source for every variant.
    ModuleProtocol module{faults,
                          io.output(),
                          {[this](const QByteArray &command) { protocol.record(command); },
                           [this](Clock::time_point from) { protocol.startDataMode(from); }}};

    bool isModule() const { return variant != Variant::Rs232; }
};

AdapterSim::AdapterSim() : d(std::make_unique<Impl>()) {
    // Started only now that Impl is complete: the callbacks use protocol and module, which are
    // constructed after io.
    d->io.start();
}

AdapterSim::~AdapterSim() {
    // Stopped before any member is destroyed, and without holding the mutex: the thread needs the
    // same mutex, so waiting for it under the lock could deadlock.
    d->io.stop();
    d->link.remove(d->pty.devicePath());
}

QString AdapterSim::devicePath() const {
    std::lock_guard lock(d->mutex);
    return d->pty.devicePath();
}

bool AdapterSim::linkAs(const QString &portMapDir, int portNumber) {
    std::lock_guard lock(d->mutex);
    return d->link.make(portMapDir, portNumber, d->pty.devicePath());
}

int AdapterSim::linkAsFirstFree(const QString &portMapDir, int first, int last) {
    std::lock_guard lock(d->mutex);
    return d->link.makeFirstFree(portMapDir, first, last, d->pty.devicePath());
}

QString AdapterSim::linkError() const {
    std::lock_guard lock(d->mutex);
    return d->link.error();
}

// Changes the attached kind alone. The other keeps its old speed, which plug() replaces before
// that kind comes into use.
void AdapterSim::setSpeed(int baud) {
    std::lock_guard lock(d->mutex);
    if (d->isModule())
        d->module.setSpeed(baud);
    else
        d->protocol.setSpeed(baud);
}

int AdapterSim::speed() const {
    std::lock_guard lock(d->mutex);
    return d->isModule() ? d->module.speed() : d->protocol.speed();
}

QByteArray AdapterSim::param(const QByteArray &keyword) const {
    std::lock_guard lock(d->mutex);
    return d->isModule() ? d->module.param(keyword) : d->protocol.param(keyword);
}

void AdapterSim::setParam(const QByteArray &keyword, const QByteArray &value) {
    std::lock_guard lock(d->mutex);
    if (d->isModule())
        d->module.setParam(keyword, value);
    else
        d->protocol.setParam(keyword, value);
}

// Always false for a module, whatever echo setting protocol still holds.
bool AdapterSim::echo() const {
    std::lock_guard lock(d->mutex);
    return !d->isModule() && d->protocol.echo();
}

// Returned by value, since the I/O thread can go on recording as soon as the lock is released.
std::vector<RxByte> AdapterSim::receivedBytes() const {
    std::lock_guard lock(d->mutex);
    return d->io.received();
}

QByteArray AdapterSim::received() const {
    std::lock_guard lock(d->mutex);
    QByteArray bytes;
    bytes.reserve(qsizetype(d->io.received().size()));
    for (const RxByte &b : d->io.received())
        bytes.append(b.byte);
    return bytes;
}

QList<QByteArray> AdapterSim::commands() const {
    std::lock_guard lock(d->mutex);
    return d->protocol.commands();
}

QList<QByteArray> AdapterSim::takeCommands() {
    std::lock_guard lock(d->mutex);
    return d->protocol.takeCommands();
}

// The logs are cleared under one lock, so bytes arriving meanwhile cannot be dropped from one and
// kept in another. Parameters, speed and faults are not touched.
void AdapterSim::clearReceived() {
    std::lock_guard lock(d->mutex);
    d->io.clearReceived();
    d->protocol.clearCommands();
    d->protocol.clearOverTheAir();
}

// Protocol and module share the faults, so one set here concerns either kind. Both plug() calls
// clear them: set a fault after plugging in, not before.
void AdapterSim::setFault(Fault fault, const QByteArray &onlyKeyword) {
    std::lock_guard lock(d->mutex);
    d->faults.set(fault, onlyKeyword);
}

void AdapterSim::clearFaults() {
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

// This and setEchoStays() reach protocol alone; the module is not told.
void AdapterSim::setAnswerAt(AnswerAt mode) {
    std::lock_guard lock(d->mutex);
    d->protocol.setAnswerAt(mode);
}

void AdapterSim::setEchoStays(bool stays) {
    std::lock_guard lock(d->mutex);
    d->protocol.setEchoStays(stays);
}

void AdapterSim::setLateMs(int ms) {
    std::lock_guard lock(d->mutex);
    d->faults.setLateMs(ms);
}

void AdapterSim::changeAfter(const QByteArray &command, const QByteArray &keyword, const QByteArray &value) {
    std::lock_guard lock(d->mutex);
    d->protocol.changeAfter(command, keyword, value);
}

void AdapterSim::sendRaw(const QByteArray &bytes) {
    std::lock_guard lock(d->mutex);
    if (!d->plugged)
        return;
    d->io.output().enqueuePlain(bytes);
}

void AdapterSim::remoteConnect(const QByteArray &peer) {
    std::lock_guard lock(d->mutex);
    if (!d->plugged)
        return;
    // A module gives no notice of the connection, so the program gets no text for it.
    if (!d->isModule())
        d->io.output().enqueuePlain(connectNotice(peer));
    // Data mode starts now although the notice is only queued: what the program writes before it
    // has read the notice already arrives in data mode.
    d->protocol.startDataMode(Clock::now());
}

// Only prepares the connection: the notice is built here and left with protocol, which is told the
// keyword and the delay.
void AdapterSim::connectAfterOk(const QByteArray &keyword, int ms, const QByteArray &peer) {
    std::lock_guard lock(d->mutex);
    d->protocol.connectAfterOk(keyword, ms, connectNotice(peer));
}

void AdapterSim::connectAtByte(qint64 count, const QByteArray &peer) {
    std::lock_guard lock(d->mutex);
    d->protocol.connectAtByte(count, connectNotice(peer));
}

bool AdapterSim::dataMode() const {
    std::lock_guard lock(d->mutex);
    return d->protocol.dataMode(Clock::now());
}

QByteArray AdapterSim::overTheAir() const {
    std::lock_guard lock(d->mutex);
    return d->protocol.overTheAir();
}

// Returns once the lines are queued; waitOutputIdle() waits for them to go out. The lock is held
// throughout, so no reply can be queued between two lines.
void AdapterSim::remoteLines(const QList<QByteArray> &lines, int linesPerSecond) {
    std::lock_guard lock(d->mutex);
    if (!d->plugged)
        return;
    OutputQueue &output = d->io.output();
    if (linesPerSecond <= 0) {
        // One buffer for the whole burst: the queue then hands the pty 64 KiB at a time.
        qsizetype total = 0;
        // The 2 is for CR LF: lines of 3 and 5 bytes need 3 + 2 + 5 + 2 = 12 bytes.
        for (const QByteArray &line : lines)
            total += line.size() + 2;
        Chunk c;
        c.data.reserve(total);
        for (const QByteArray &line : lines) {
            c.data.append(line);
            c.data.append("\r\n", 2);
        }
        // No lines give no chunk, but a single empty line still sends its CR LF.
        if (!c.data.isEmpty())
            output.enqueue(std::move(c));
        return;
    }
    // At 50 lines per second the period is 1.0 / 50 = 0.02 s, or 20 ms. The division is done in
    // double, as 1 / 50 in integers would be 0.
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
        output.enqueue(std::move(c));
    }
}

// Output already queued is kept and the notice follows it, while data mode ends at once.
void AdapterSim::remoteDisconnect(const QByteArray &peer) {
    std::lock_guard lock(d->mutex);
    if (!d->plugged)
        return;
    if (!d->isModule())
        d->io.output().enqueuePlain("DISCONNECT : " + peer + "\r\n");
    d->protocol.endDataMode();
}

bool AdapterSim::outputIdle() const {
    std::lock_guard lock(d->mutex);
    return d->io.output().empty();
}

// The lock is handed on so that it can be released during the wait; if it stayed held, the I/O
// thread could not empty the queue. A negative timeout counts as 0.
bool AdapterSim::waitOutputIdle(int timeoutMs) const {
    std::unique_lock lock(d->mutex);
    return d->io.waitOutputIdle(lock, std::chrono::milliseconds(std::max(0, timeoutMs)));
}

// The device path stays valid and output not yet sent is dropped. Data mode and faults are left as
// they are until the next plug().
void AdapterSim::unplug() {
    std::lock_guard lock(d->mutex);
    d->plugged = false;
    d->io.output().clear();
}

void AdapterSim::plug(const QByteArray &address, int baud) {
    std::lock_guard lock(d->mutex);
    // A reply of the adapter taken off may still be on its way; it leaves with that adapter.
    d->io.output().clear();
    d->faults.clear();
    d->protocol.reset(address, baud);
    d->variant = Variant::Rs232;
    d->plugged = true;
}

void AdapterSim::plug(Variant variant, const QByteArray &address, int baud) {
    // This branch comes before the lock because the other plug() takes the mutex itself, and a
    // std::mutex must not be locked twice by one thread. An empty address or a speed of 0 or less
    // selects the variant's default.
    if (variant == Variant::Rs232) {
        plug(address.isEmpty() ? defaultAddress(variant) : address, baud > 0 ? baud : defaultSpeed(variant));
        return;
    }
    std::lock_guard lock(d->mutex);
    d->io.output().clear();
    d->faults.clear();
    // Protocol holds data mode for modules too: a session left from the previous adapter would
    // carry the new module's bytes past module.
    d->protocol.reset(AdapterSim::kFactoryAddress, defaultSpeed(Variant::Rs232)); // out of data mode
    d->module.reset(variant, address.isEmpty() ? defaultAddress(variant) : address,
                    baud > 0 ? baud : defaultSpeed(variant));
    d->variant = variant;
    d->plugged = true;
}

bool AdapterSim::plugged() const {
    std::lock_guard lock(d->mutex);
    return d->plugged;
}

Variant AdapterSim::variant() const {
    std::lock_guard lock(d->mutex);
    return d->variant;
}

Module AdapterSim::module() const {
    std::lock_guard lock(d->mutex);
    return moduleOf(d->variant);
}

// Queued output and data mode are lost for either kind; what else a restart means is left to the
// module. Faults, variant and plugged stay as they are.
void AdapterSim::powerCycle() {
    std::lock_guard lock(d->mutex);
    d->io.output().clear();
    d->protocol.endDataMode();
    if (d->isModule())
        d->module.powerCycle();
}

// Reaches module whichever kind is plugged in, as setQuietWindows() does; the rs232 protocol knows
// neither setting.
void AdapterSim::setKeyPin(bool high) {
    std::lock_guard lock(d->mutex);
    d->module.setKeyHigh(high);
}

void AdapterSim::setQuietWindows(int windowMs, int quietMs) {
    std::lock_guard lock(d->mutex);
    d->module.setWindows(windowMs, quietMs);
}

void AdapterSim::hangUp() {
    std::unique_lock lock(d->mutex);
    // Takes a unique_lock because io is given the lock itself and can release it partway.
    d->io.hangUp(lock);
}

// Independent of plugged(), which hangUp() does not change.
bool AdapterSim::hungUp() const {
    std::lock_guard lock(d->mutex);
    return d->io.hungUp();
}

} // namespace sim
