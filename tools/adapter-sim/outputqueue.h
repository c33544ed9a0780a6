#pragma once

#include <QByteArray>

#include <chrono>
#include <deque>
#include <functional>

namespace sim {

class PseudoTerminal;

using Clock = std::chrono::steady_clock;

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

    bool plain() const;
};

// Everything on its way to the PC side, in order, written as far and as soon as the pseudo-terminal and each
// chunk's pacing allow. Not thread-safe: the simulator's mutex guards it.
class OutputQueue {
public:
    explicit OutputQueue(std::function<void()> onQueued); // onQueued: wake whoever writes the queue

    void enqueue(Chunk c);
    void enqueuePlain(const QByteArray &bytes);
    bool empty() const { return m_queue.empty(); }

    // Drops what is queued and takes nothing more: the device is gone or going.
    void close();
    // Drops what is queued, a chunk half written included, and goes on taking more: the adapter left the
    // cable.
    void clear();

    // Writes what is due. speedReached(baud) follows the last byte of a chunk that switches the speed.
    // Returns true when a chunk asks for the hang-up now.
    [[nodiscard]] bool pump(const PseudoTerminal &pty, const std::function<void(int)> &speedReached);

    bool blocked() const { return m_blocked; } // the pseudo-terminal refused bytes: wait until it is writable
    // When the front chunk is due; Clock::time_point::max() when nothing is queued.
    Clock::time_point nextDue(Clock::time_point now) const;

private:
    Clock::time_point readyAt(const Chunk &c) const;

    std::function<void()> m_onQueued;
    std::deque<Chunk> m_queue;
    bool m_closed = false;
    bool m_blocked = false;
    Clock::time_point m_lastStart{};
    Clock::time_point m_lastDone{};
};

} // namespace sim
