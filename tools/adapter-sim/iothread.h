#pragma once

#include "adaptersim.h"
#include "outputqueue.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class PseudoTerminal;

// The simulator's own thread. It reads what the PC side sends, records each byte with its arrival time and
// hands the bytes on; it writes the output queue to the pseudo-terminal; and it is the one that closes the
// pseudo-terminal on a hang-up. All its state is guarded by the simulator's mutex, which the thread holds
// except while it waits for the pseudo-terminal or a wake-up; the methods here but start() and stop() expect
// the caller to hold it.
class IoThread {
public:
    using Input = std::function<void(const char *bytes, qsizetype count, Clock::time_point at)>;
    using SpeedReached = std::function<void(int baud)>;
    // Does what is due at `now` and says when it next has something to do (max(): nothing waits).
    using Tick = std::function<Clock::time_point(Clock::time_point now)>;

    // Throws std::runtime_error when it cannot make its wake-up event.
    IoThread(std::mutex &mutex, PseudoTerminal &pty, Input input, SpeedReached speedReached, Tick tick);
    ~IoThread(); // stops the thread if it still runs

    IoThread(const IoThread &) = delete;
    IoThread &operator=(const IoThread &) = delete;

    void start();
    void stop(); // called without the mutex

    OutputQueue &output() { return m_output; }
    bool waitOutputIdle(std::unique_lock<std::mutex> &lock, Clock::duration timeout);

    const std::vector<RxByte> &received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

    // Asks the thread to close the pseudo-terminal and waits until it has, so the PC side sees the hang-up
    // once this returns.
    void hangUp(std::unique_lock<std::mutex> &lock);
    bool hungUp() const { return m_hung; }

private:
    void run();
    void wake() const;
    void readInput();
    void hangUpNow();

    std::mutex &m_mutex;
    PseudoTerminal &m_pty;
    Input m_input;
    SpeedReached m_speedReached;
    Tick m_tick;
    OutputQueue m_output;
    std::vector<RxByte> m_received;

    std::condition_variable m_idle; // output drained, or the device hung up
    std::thread m_thread;
    std::thread::id m_threadId; // set by the thread itself under the mutex, so reading it never races
    int m_wake = -1;
    bool m_stop = false;
    bool m_hangRequested = false;
    bool m_hung = false;
    Clock::time_point m_inputBackoffUntil{};
};

} // namespace sim
