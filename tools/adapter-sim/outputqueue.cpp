/*
 * Keeps the output for the PC side in one first-in, first-out queue and writes it to the
 * pseudo-terminal's master as each chunk falls due. enqueue() stamps and stores chunks, and pump()
 * starts, writes and finishes the front one. Between pumps, nextDue() and blocked() tell the
 * writer whether to wait for time or for room. The last start and end times carry over from chunk
 * to chunk to pace the next.
 */
#include "outputqueue.h"

#include "pseudoterminal.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <unistd.h>

namespace sim {

using namespace std::chrono_literals;

bool Chunk::plain() const {
    return notBefore == Clock::time_point{} && gap == Clock::duration{} && speedAfter == 0 && !hangUpAfter;
}

OutputQueue::OutputQueue(std::function<void()> onQueued) : m_onQueued(std::move(onQueued)) {}

void OutputQueue::enqueue(Chunk c) {
    if (m_closed)
        return;
    // The stamp lets pump() avoid dating a start earlier than the chunk's arrival.
    c.enqueuedAt = Clock::now();
    // Echo arrives byte by byte; folding small plain pieces together keeps the write count low.
    if (!m_queue.empty() && c.plain() && m_queue.back().plain() && c.data.size() <= 4096 &&
        m_queue.back().data.size() <= 65536) {
        // Works even when the last chunk is half written: its offset stays valid and pump()
        // compares it with the grown size.
        m_queue.back().data.append(c.data);
    } else {
        m_queue.push_back(std::move(c));
    }
    m_onQueued();
}

void OutputQueue::enqueuePlain(const QByteArray &bytes) {
    if (bytes.isEmpty())
        return;
    Chunk c;
    c.data = bytes;
    enqueue(std::move(c));
}

void OutputQueue::close() {
    m_closed = true;
    m_queue.clear();
}

void OutputQueue::clear() {
    m_queue.clear();
    m_onQueued(); // the writer waits for nothing any more
}

Clock::time_point OutputQueue::readyAt(const Chunk &c) const {
    Clock::time_point t = c.notBefore;
    if (c.gap != Clock::duration{})
        t = std::max(t, m_lastStart + c.gap);
    return t;
}

Clock::time_point OutputQueue::nextDue(Clock::time_point now) const {
    if (m_queue.empty())
        return Clock::time_point::max();
    // A started chunk has its pacing behind it, so its remaining bytes are due at once.
    return m_queue.front().started ? now : readyAt(m_queue.front());
}

bool OutputQueue::pump(const PseudoTerminal &pty, const std::function<void(int)> &speedReached) {
    m_blocked = false;
    while (!m_queue.empty() && pty.isOpen()) {
        const Clock::time_point now = Clock::now();
        Chunk &c = m_queue.front();
        if (!c.started) {
            const Clock::time_point ready = readyAt(c);
            if (ready > now)
                break;
            c.started = true;
            // The nominal start, not the time pump() got round to it, so late wake-ups don't add
            // up: ready at 100 ms but pumped at 103, a following gap of 10 ms still ends at 110.
            m_lastStart = std::max({ready, c.enqueuedAt, m_lastDone});
            // Set once only, as the wait below restarts the chunk and would otherwise push the
            // deadline out each time.
            if (c.hangUpAfter && c.hangDeadline == Clock::time_point{})
                c.hangDeadline = now + 1s;
        }
        if (c.offset < c.data.size()) {
            const size_t want = size_t(std::min<qsizetype>(c.data.size() - c.offset, 1 << 16));
            const ssize_t n = ::write(pty.master(), c.data.constData() + c.offset, want);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    m_blocked = true;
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
            // Hang up once the PC side has read what came before, so the half reply is not flushed away with
            // the hang-up before anyone saw it.
            if (pty.pcHasUnread() && now < c.hangDeadline) {
                c.notBefore = now + 5ms;
                // Unstarted again, so nextDue() gives the time 5 ms ahead instead of now, which
                // would make the writer spin. The gap goes too, since it would now count from this
                // chunk's own start. The offset stays, so no byte is sent twice.
                c.started = false;
                c.gap = {};
                break;
            }
            return true;
        }
        // Copied out first, because c refers to the element that pop_front() destroys.
        const int speedAfter = c.speedAfter;
        m_queue.pop_front();
        m_lastDone = Clock::now();
        if (speedAfter)
            speedReached(speedAfter);
    }
    return false;
}

} // namespace sim
