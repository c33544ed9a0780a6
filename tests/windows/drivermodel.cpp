/*
 * Simulates one serial port whose overlapped operations can pend and finish later, on the model's
 * own thread. A read, write or wait is recorded in its Pending slot, and work due later goes into
 * m_actions, a queue sorted by time that run works through. The service functions decide whether
 * an operation may end, and complete publishes its result and sets its event. One mutex guards the
 * state: the public calls take it, while the private helpers and the queued actions expect it
 * held. Operations keep the caller's pointers, so buffers, masks and OVERLAPPEDs must live until
 * the operation ends.
 */
#include "drivermodel.h"

#include <algorithm>
#include <cstring>

namespace {

const HANDLE kPort = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x5E71A1)); // the one port it opens
constexpr ULONG_PTR kPendingStatus = 0x103; // STATUS_PENDING: what OVERLAPPED.Internal holds while it pends
constexpr DWORD kLongestWaitMs = 10000; // a wait without limit on an operation that never ends gives up here

BOOL failWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

// The thread starts last, when the DCB already holds its defaults, because run does not wait for
// the constructor to finish.
DriverModel::DriverModel(const Config &config) : m_config(config), m_cts(config.ctsHigh) {
    m_dcb.DCBlength = sizeof(m_dcb);
    m_dcb.BaudRate = 9600;
    m_dcb.ByteSize = 8;
    m_thread = std::thread([this] { run(); });
}

DriverModel::~DriverModel() {
    {
        // Setting m_quit under the lock keeps run from missing it between its test and its wait.
        // The lock is released before the join because run needs it to leave; actions still queued
        // are dropped.
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void DriverModel::run() {
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (m_actions.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const auto first = m_actions.begin();
        if (first->first > Clock::now()) {
            // Any notification wakes this early, and the loop then looks at the queue again, since
            // at may have added an earlier action.
            m_changed.wait_until(lock, first->first);
            continue;
        }
        // Copied and erased before it runs: erasing destroys the stored function, and the action
        // may itself queue another through at. It runs with m_mutex held, so it must not call a
        // method that locks.
        const std::function<void()> action = first->second;
        m_actions.erase(first);
        action();
    }
}

void DriverModel::at(Clock::time_point when, std::function<void()> action) {
    // Actions with equal times keep the order they were added in, so chunks sent with a gap of 0
    // still arrive in sequence.
    m_actions.emplace(when, std::move(action));
    m_changed.notify_all();
}

DriverModel::Pending *DriverModel::pendingOf(Op op) {
    return op == Op::Wait ? &m_wait : op == Op::Read ? &m_read : &m_write;
}

// The device's side.

void DriverModel::receive(const QByteArray &bytes) {
    const std::lock_guard lock(m_mutex);
    arrived(bytes);
}

void DriverModel::receiveLater(const QList<QByteArray> &chunks, int gapMs) {
    const std::lock_guard lock(m_mutex);
    Clock::time_point when = Clock::now();
    for (const QByteArray &chunk : chunks) {
        // The delays add up: three chunks with a gap of 20 arrive after 20, 40 and 60 ms.
        when += std::chrono::milliseconds(gapMs);
        at(when, [this, chunk] { arrived(chunk); });
    }
}

void DriverModel::setCtsAfter(int ms) {
    const std::lock_guard lock(m_mutex);
    at(Clock::now() + std::chrono::milliseconds(ms), [this] {
        m_cts = true;
        // A write held back by the CTS handshake goes out now, unless its own delay is still
        // running.
        serviceWrite();
    });
}

void DriverModel::unplug(DWORD error) {
    const std::lock_guard lock(m_mutex);
    // Operations already being cancelled are skipped below, so the configured cancellation still
    // decides when or whether they end. A read reports the bytes it had taken.
    m_removed = true;
    for (Pending *op : {&m_wait, &m_read, &m_write})
        if (op->active && !op->cancelling)
            complete(*op, error, op == &m_read ? op->done : 0);
}

bool DriverModel::waitForPending(Op op, int ms) {
    std::unique_lock lock(m_mutex);
    // Shares m_changed with run; pend notifies it. The test sees only what is active at that
    // moment, and the result is false when the time runs out.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pendingOf(op)->active; });
}

QByteArray DriverModel::sent() const {
    return locked(m_sent);
}
bool DriverModel::closed() const {
    return locked(m_closed);
}
bool DriverModel::waitedWithoutLimit() const {
    return locked(m_unlimitedWait);
}
int DriverModel::mostCallsDuringOnePendingWrite() const {
    const std::lock_guard lock(m_mutex);
    // m_mostWriteCalls is updated only when a write completes, so one still pending is compared
    // too: 3 from finished writes and 5 so far on this one give 5.
    return std::max(m_mostWriteCalls, m_write.active ? m_write.calls : 0);
}
qint64 DriverModel::callsSinceRemoval() const {
    return locked(m_callsSinceRemoval);
}
int DriverModel::lateCompletions() const {
    return locked(m_late);
}

// The driver's work.

void DriverModel::arrived(const QByteArray &bytes) {
    if (m_removed || bytes.isEmpty())
        return;
    m_input += bytes;
    // Remembered even when no wait pends, so that the next waitCommEvent can return at once for
    // bytes that came before it.
    m_history |= EV_RXCHAR;
    if (m_wait.active && !m_wait.cancelling && (m_mask & m_history)) {
        *m_wait.mask = m_mask & m_history;
        m_history = 0;
        complete(m_wait, ERROR_SUCCESS, 0);
    }
    serviceRead();
}

BOOL DriverModel::pend(Pending &op, OVERLAPPED *overlapped) {
    op.active = true;
    op.cancelling = false;
    op.overlapped = overlapped;
    op.calls = 0;
    // A new id for each start lets a late cancellation tell its own operation from a later one in
    // the same slot.
    op.id = ++m_ids;
    overlapped->Internal = kPendingStatus;
    overlapped->InternalHigh = 0;
    ResetEvent(overlapped->hEvent); // as the system does when the operation starts
    m_changed.notify_all();
    return failWith(ERROR_IO_PENDING);
}

// Ends the operation as a driver does: the result in the OVERLAPPED, then its event set.
void DriverModel::complete(Pending &op, DWORD error, DWORD transferred) {
    if (&op == &m_write)
        m_mostWriteCalls = std::max(m_mostWriteCalls, op.calls);
    op.active = false;
    // The count is stored before the status and the event is set last, so a thread woken by the
    // event finds the whole result.
    op.overlapped->InternalHigh = transferred;
    op.overlapped->Internal = error;
    SetEvent(op.overlapped->hEvent);
    m_changed.notify_all();
}

// Runs on arrival, on timers and from readFile, and tests every ending condition afresh each time.
// A timer left over from an earlier read therefore only repeats the tests on the present one.
void DriverModel::serviceRead() {
    Pending &read = m_read;
    if (!read.active || read.cancelling || m_config.holdReads)
        return;
    const Clock::time_point now = Clock::now();
    if (now < read.notBefore)
        return; // an action at notBefore comes back
    // With 10 bytes wanted, 4 done and 9 queued, it takes 6 and leaves 3 for the next read.
    const DWORD take = std::min<DWORD>(read.count - read.done, static_cast<DWORD>(m_input.size()));
    if (take > 0) {
        std::memcpy(read.buffer + read.done, m_input.constData(), take);
        m_input.remove(0, take);
        read.done += take;
        read.lastByte = now;
    }
    const DWORD interval = m_timeouts.ReadIntervalTimeout;
    // These time-outs end the read even with no bytes at all, whereas firstByteEnds below needs at
    // least one.
    const bool atOnce =
        m_config.readsAtOnce || (interval == MAXDWORD && m_timeouts.ReadTotalTimeoutMultiplier == 0 &&
                                 m_timeouts.ReadTotalTimeoutConstant == 0);
    const bool firstByteEnds = interval == MAXDWORD && m_timeouts.ReadTotalTimeoutMultiplier == MAXDWORD;
    // The interval runs only once a byte has come, and counts from the latest bytes: with 20 ms,
    // bytes at 100 set the end to 120, and more at 110 move it to 130.
    const bool gap = interval > 0 && interval != MAXDWORD && read.done > 0;
    const Clock::time_point gapEnds = read.lastByte + std::chrono::milliseconds(gap ? interval : 0);
    if (read.done == read.count || atOnce || (firstByteEnds && read.done > 0) || now >= read.deadline ||
        (gap && now >= gapEnds)) {
        complete(read, ERROR_SUCCESS, read.done); // a time-out ends a read successfully, with what it has
        return;
    }
    // Comes back at the earlier limit: a gap ending at 110 with a deadline of 100 is looked at
    // again at 100.
    if (gap || read.deadline != Clock::time_point::max()) // else only bytes end it
        at(gap ? std::min(gapEnds, read.deadline) : read.deadline, [this] { serviceRead(); });
}

// Sends the whole write or nothing. The delay and CTS may be satisfied in either order; whichever
// comes last finds both met and sends, reading the caller's buffer only then.
void DriverModel::serviceWrite() {
    Pending &write = m_write;
    if (!write.active || write.cancelling || Clock::now() < write.notBefore)
        return;
    if (m_dcb.fOutxCtsFlow && !m_cts)
        return; // held until CTS rises
    m_sent.append(write.data, static_cast<qsizetype>(write.count));
    complete(write, ERROR_SUCCESS, write.count);
}

// The calls.

void DriverModel::tally() {
    // The WriteFile that starts a pending write is not counted in it, since pend sets calls to 0
    // afterwards.
    if (m_write.active)
        ++m_write.calls;
    if (m_removed)
        ++m_callsSinceRemoval;
}

bool DriverModel::enter(HANDLE port) {
    // Counted before the checks, so that calls failing after a removal show up in
    // callsSinceRemoval.
    tally();
    if (port != kPort || m_closed || m_removed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

HANDLE DriverModel::createFile(const wchar_t *, DWORD, DWORD, DWORD, DWORD flags) {
    const std::lock_guard lock(m_mutex);
    if (m_removed) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // m_open is never cleared, so the port is taken only while m_closed is false; opening it again
    // resets m_closed.
    if (m_open && !m_closed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!(flags & FILE_FLAG_OVERLAPPED)) {
        SetLastError(ERROR_INVALID_PARAMETER); // the model knows only overlapped I/O
        return INVALID_HANDLE_VALUE;
    }
    m_open = true;
    m_closed = false;
    return kPort;
}

BOOL DriverModel::closeHandle(HANDLE port) {
    const std::lock_guard lock(m_mutex);
    tally();
    // Does not use enter, because a removed port must still be closable.
    if (port != kPort || m_closed)
        return failWith(ERROR_INVALID_HANDLE);
    m_closed = true;
    // A driver that cancels ends what still pends with the handle; the others keep it.
    if (m_config.cancel == Cancel::Prompt)
        for (Pending *op : {&m_wait, &m_read, &m_write})
            if (op->active)
                complete(*op, ERROR_OPERATION_ABORTED, 0);
    return TRUE;
}

BOOL DriverModel::getCommState(HANDLE port, DCB *dcb) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    *dcb = m_dcb;
    return TRUE;
}

BOOL DriverModel::setCommState(HANDLE port, DCB *dcb) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    m_dcb = *dcb;
    // The new settings may have switched the CTS handshake off, which frees a write it was
    // holding.
    serviceWrite();
    return TRUE;
}

BOOL DriverModel::setupComm(HANDLE port, DWORD, DWORD) {
    const std::lock_guard lock(m_mutex);
    return enter(port) ? TRUE : FALSE;
}

BOOL DriverModel::setCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    m_timeouts = *timeouts;
    return TRUE;
}

BOOL DriverModel::setCommMask(HANDLE port, DWORD mask) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    m_mask = mask;
    // Events the new mask leaves out are forgotten; a mask of 0 forgets them all.
    m_history &= mask;
    if (m_wait.active && !m_wait.cancelling) { // a pending wait ends, with no event
        *m_wait.mask = 0;
        complete(m_wait, ERROR_SUCCESS, 0);
    }
    return TRUE;
}

BOOL DriverModel::readFile(HANDLE port, void *buffer, DWORD count, DWORD *got, OVERLAPPED *overlapped) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    if (!overlapped || m_read.active || count == 0)
        return failWith(ERROR_INVALID_PARAMETER);
    const Clock::time_point now = Clock::now();
    // An interval of MAXDWORD is a special mode, so the multiplier is left out of the sum.
    // Otherwise a multiplier of 2, a count of 50 and a constant of 100 give 200 ms; a total of 0
    // means no deadline.
    const DWORD total =
        m_timeouts.ReadIntervalTimeout == MAXDWORD
            ? m_timeouts.ReadTotalTimeoutConstant
            : m_timeouts.ReadTotalTimeoutMultiplier * count + m_timeouts.ReadTotalTimeoutConstant;
    m_read.buffer = static_cast<char *>(buffer);
    m_read.count = count;
    m_read.done = 0;
    m_read.notBefore = now + std::chrono::milliseconds(std::max(0, m_config.readDelayMs));
    m_read.deadline = total > 0 ? now + std::chrono::milliseconds(total) : Clock::time_point::max();
    m_read.lastByte = now;
    m_read.overlapped = overlapped;
    // Tries to finish within the call. If the read cannot end yet, pend below turns it into a
    // pending one, under the same lock, so a timer queued by serviceRead finds it active.
    if (m_config.readDelayMs < 0 && !m_config.holdReads) {
        m_read.active = true; // serviceRead may end it at once
        overlapped->Internal = kPendingStatus;
        serviceRead();
        if (!m_read.active) {
            *got = static_cast<DWORD>(overlapped->InternalHigh);
            return TRUE;
        }
        m_read.active = false;
        const DWORD done = m_read.done; // what it took stays in the buffer
        pend(m_read, overlapped);
        m_read.done = done;
        return FALSE;
    }
    // Reached with a delay or with holdReads. Under holdReads serviceRead returns without acting,
    // so neither bytes nor time-outs end the read.
    const BOOL result = pend(m_read, overlapped);
    at(m_read.notBefore, [this] { serviceRead(); });
    return result;
}

BOOL DriverModel::writeFile(HANDLE port, const void *buffer, DWORD count, DWORD *sent,
                            OVERLAPPED *overlapped) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    if (!overlapped || m_write.active)
        return failWith(ERROR_INVALID_PARAMETER);
    m_write.data = static_cast<const char *>(buffer);
    m_write.count = count;
    m_write.notBefore = Clock::now() + std::chrono::milliseconds(std::max(0, m_config.writeDelayMs));
    // Without a delay the write ends here unless the handshake holds it. The event is set even so,
    // for a caller that waits on it regardless of the return value.
    if (m_config.writeDelayMs < 0 && (!m_dcb.fOutxCtsFlow || m_cts)) {
        m_sent.append(m_write.data, static_cast<qsizetype>(count));
        overlapped->Internal = ERROR_SUCCESS;
        overlapped->InternalHigh = count;
        SetEvent(overlapped->hEvent);
        *sent = count;
        return TRUE;
    }
    const BOOL result = pend(m_write, overlapped);
    at(m_write.notBefore, [this] { serviceWrite(); });
    return result;
}

BOOL DriverModel::waitCommEvent(HANDLE port, DWORD *mask, OVERLAPPED *overlapped) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    if (!overlapped || m_wait.active || m_mask == 0)
        return failWith(ERROR_INVALID_PARAMETER);
    // An event seen since the last wait ends this one at once and is used up by it.
    if (m_history & m_mask) {
        *mask = m_history & m_mask;
        m_history = 0;
        overlapped->Internal = ERROR_SUCCESS;
        overlapped->InternalHigh = 0;
        SetEvent(overlapped->hEvent);
        return TRUE;
    }
    // The caller's DWORD is written later, by arrived or setCommMask, so it must outlive this
    // call.
    m_wait.mask = mask;
    return pend(m_wait, overlapped);
}

BOOL DriverModel::getOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *transferred, BOOL wait) {
    std::unique_lock lock(m_mutex);
    tally();
    // Neither removal nor closing is tested, so the result of an operation ended by them can still
    // be fetched.
    if (port != kPort)
        return failWith(ERROR_INVALID_HANDLE);
    if (overlapped->Internal == kPendingStatus) {
        if (!wait)
            return failWith(ERROR_IO_INCOMPLETE);
        // complete needs the mutex to end the operation, so holding it during this wait would
        // block the very thing waited for.
        lock.unlock();
        WaitForSingleObject(overlapped->hEvent, kLongestWaitMs);
        lock.lock();
        if (overlapped->Internal == kPendingStatus) {
            m_unlimitedWait = true; // Windows would wait for ever here
            return failWith(ERROR_IO_INCOMPLETE);
        }
    }
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    // A stored error becomes the last error, with the count already handed over: a read cancelled
    // after 4 bytes fails with ERROR_OPERATION_ABORTED and reports 4.
    return overlapped->Internal == ERROR_SUCCESS ? TRUE : failWith(static_cast<DWORD>(overlapped->Internal));
}

BOOL DriverModel::cancelIo(HANDLE port) {
    const std::lock_guard lock(m_mutex);
    tally();
    if (port != kPort || m_closed)
        return failWith(ERROR_INVALID_HANDLE);
    for (Pending *op : {&m_wait, &m_read, &m_write}) {
        if (!op->active || op->cancelling)
            continue;
        // From here on bytes, time-outs, purges and an unplug leave the operation alone, and a
        // second cancelIo skips it.
        op->cancelling = true;
        const DWORD transferred = op == &m_read ? op->done : 0;
        if (m_config.cancel == Cancel::Prompt) {
            complete(*op, ERROR_OPERATION_ABORTED, transferred);
        } else if (m_config.cancel == Cancel::Late) {
            // This may run after the handle is closed and still writes to the OVERLAPPED, which
            // must therefore stay alive until then.
            at(Clock::now() + std::chrono::milliseconds(m_config.cancelLateMs),
               [this, op, id = op->id, transferred] {
                   if (op->active && op->id == id) {
                       complete(*op, ERROR_OPERATION_ABORTED, transferred);
                       ++m_late;
                   }
               });
        } // Cancel::Never: it pends for ever
    }
    return TRUE;
}

BOOL DriverModel::clearCommError(HANDLE port, DWORD *errors, COMSTAT *status) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    if (errors)
        *errors = 0;
    if (status) {
        *status = COMSTAT{};
        // Bytes a pending read has already taken are no longer in m_input and are not counted. A
        // pending write counts in full until it ends, as it goes out in one piece.
        status->cbInQue = static_cast<DWORD>(m_input.size());
        status->cbOutQue = m_write.active ? m_write.count : 0;
    }
    return TRUE;
}

BOOL DriverModel::purgeComm(HANDLE port, DWORD flags) {
    const std::lock_guard lock(m_mutex);
    if (!enter(port))
        return FALSE;
    if ((flags & PURGE_TXABORT) && m_write.active && !m_write.cancelling)
        complete(m_write, ERROR_OPERATION_ABORTED, 0);
    if ((flags & PURGE_RXABORT) && m_read.active && !m_read.cancelling)
        complete(m_read, ERROR_OPERATION_ABORTED, m_read.done);
    // Clears only the queue: bytes already copied to a reader's buffer stay there, and m_history
    // keeps EV_RXCHAR, so the next wait may return at once with nothing queued.
    if (flags & PURGE_RXCLEAR)
        m_input.clear();
    return TRUE;
}

DWORD DriverModel::waitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD ms) {
    {
        // Locked only for the count. The wait itself runs unlocked, since the model's thread needs
        // the mutex to set the events.
        const std::lock_guard lock(m_mutex);
        tally();
    }
    return WaitForMultipleObjects(count, handles, all, ms);
}
