/*
 * Runs one thread that carries bytes between a pseudo-terminal and the owner's callbacks, sleeping
 * in ppoll() until there is input, due output, a tick or a wake-up. The owner's mutex guards the
 * shared state: the loop holds it during the callbacks and lets go only around ppoll(). Other
 * threads change that state under the mutex and write to an eventfd so that the loop looks again.
 */
#include "iothread.h"

#include "pseudoterminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sim {

using namespace std::chrono_literals;

IoThread::IoThread(std::mutex &mutex, PseudoTerminal &pty, Input input, SpeedReached speedReached, Tick tick)
    : m_mutex(mutex), m_pty(pty), m_input(std::move(input)), m_speedReached(std::move(speedReached)),
      m_tick(std::move(tick)), m_output([this] { wake(); }) {
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0)
        throw std::runtime_error(std::string("eventfd failed: ") + std::strerror(errno));
}

IoThread::~IoThread() {
    // The thread has to be gone before the eventfd is closed, as it polls and reads it.
    stop();
    ::close(m_wake);
}

void IoThread::start() {
    m_thread = std::thread([this] { run(); });
}

// Must be called without the mutex held: it locks it itself, and the thread needs it to see m_stop
// and finish. A second call finds nothing to join and returns.
void IoThread::stop() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    m_thread.join();
}

void IoThread::wake() const {
    // The loop's own thread works out its next deadline before it sleeps again, so it needs no
    // wake-up.
    if (std::this_thread::get_id() == m_threadId)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
}

bool IoThread::waitOutputIdle(std::unique_lock<std::mutex> &lock, Clock::duration timeout) {
    // Waiting releases the caller's lock, without which the loop could not send anything. False
    // means output was still queued at the timeout.
    return m_idle.wait_for(lock, timeout, [this] { return m_output.empty(); });
}

void IoThread::hangUp(std::unique_lock<std::mutex> &lock) {
    if (m_hung)
        return;
    // Only asks for the hang-up; the loop closes the terminal itself, since it may be polling that
    // descriptor right now. The wait ends after five seconds even if that has not happened.
    m_hangRequested = true;
    m_output.close();
    wake();
    m_idle.wait_for(lock, 5s, [this] { return m_hung; });
}

void IoThread::hangUpNow() {
    if (m_hung)
        return;
    m_pty.close();
    m_hung = true;
    m_output.close();
    m_idle.notify_all();
}

void IoThread::readInput() {
    char buf[16384];
    // At most 8 times 16384 bytes per call, so a steady stream of input cannot keep output and
    // stop requests waiting.
    for (int round = 0; round < 8; ++round) {
        const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
        if (n > 0) {
            const Clock::time_point at = Clock::now();
            for (ssize_t i = 0; i < n; ++i)
                m_received.push_back(RxByte{at, buf[i]});
            m_input(buf, qsizetype(n), at);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // EIO or end of file: no slave side open. We hold one ourselves, so this should not happen; back off
        // rather than spin if it does.
        m_inputBackoffUntil = Clock::now() + 20ms;
        return;
    }
}

void IoThread::run() {
    std::unique_lock lock(m_mutex);
    m_threadId = std::this_thread::get_id();
    while (!m_stop) {
        if (m_hangRequested || m_output.pump(m_pty, m_speedReached))
            hangUpNow();
        if (m_output.empty())
            m_idle.notify_all();

        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_pty.master(), 0, 0}};
        nfds_t count = 1;
        const Clock::time_point now = Clock::now();
        Clock::time_point until = Clock::time_point::max();
        if (m_pty.isOpen()) {
            until = m_tick(now); // before the output's due time: what it does may queue a reply
            count = 2;
            if (now >= m_inputBackoffUntil)
                fds[1].events |= POLLIN;
            else
                until = std::min(until, m_inputBackoffUntil);
            // A blocked queue waits for room instead of its due time, which may have passed and
            // would make the loop spin.
            if (m_output.blocked())
                fds[1].events |= POLLOUT;
            else
                until = std::min(until, m_output.nextDue(now));
        }
        timespec ts{};
        timespec *timeout = nullptr;
        if (until != Clock::time_point::max()) {
            // A deadline already past counts as zero, because ppoll() rejects a negative timeout.
            // Without a deadline the null pointer makes it wait indefinitely.
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(until - now, 0ns));
            ts.tv_sec = time_t(ns.count() / 1000000000);
            ts.tv_nsec = long(ns.count() % 1000000000);
            timeout = &ts;
        }

        lock.unlock();
        const int r = ::ppoll(fds, count, timeout, nullptr);
        lock.lock();
        if (r <= 0)
            continue;
        // One read resets the counter however many wake-ups piled up; left unread, it would end
        // each following ppoll() at once.
        if (fds[0].revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] ssize_t n = ::read(m_wake, &value, sizeof value);
        }
        if (count == 2 && m_pty.isOpen() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            readInput();
            if (fds[1].revents & (POLLHUP | POLLERR))
                m_inputBackoffUntil = Clock::now() + 20ms;
        }
    }
}

} // namespace sim
