// The serial port on the Win32 communications API.
//
// The port is opened overlapped, and one I/O thread per opening issues every overlapped call on it: Windows
// cancels an overlapped operation when the thread that started it ends, so the thread lives as long as the
// opening. It waits for received characters (WaitCommEvent), reads what is queued and posts it to the owner's
// thread, and writes the output queue in order. A close cancels what pends and waits a bounded time for it to
// end. Every call on the port goes through the seam of win32serial.h (Windows, or a test's model of a
// driver).
//
// What the driver does is taken as Windows and Wine both do it. A wait for received characters may end with
// ERROR_OPERATION_ABORTED (Wine, whose wait polls the modem lines a pseudo-terminal lacks) and nothing
// received: ClearCommError then says what is queued, and the wait starts again. Only a failing read or
// ClearCommError with one of the errors of a device that went away counts as the device gone.

#include "vacommbackend.h"
#include "win32serial.h"
#include "winhelpers.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kReadChunk = 4096;   // the most one read asks for
constexpr DWORD kWriteChunk = 4096;  // the most one write hands the driver
constexpr DWORD kDriverQueue = 4096; // the driver's own input and output buffers
constexpr DWORD kRetryMs = 100;      // the pause before retrying after an error that is not the device's end
constexpr int kCancelWaitMs = 1000;  // how long a close waits for the cancelled operations to end

constexpr DWORD kNoSuchDevice = 433; // ERROR_NO_SUCH_DEVICE, which mingw-w64's headers lack

// The errors of a read, a wait or ClearCommError that mean the device is gone: a pseudo-terminal's other end
// closed (ERROR_BROKEN_PIPE under Wine, ERROR_NOT_READY from ClearCommError), a USB adapter unplugged, whose
// driver ends what pends with ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_NO_SUCH_DEVICE,
// ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND or ERROR_DEVICE_REMOVED (or ERROR_OPERATION_ABORTED, which alone
// does not tell), and fails every later call with ERROR_INVALID_HANDLE.
bool meansGone(DWORD error) {
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case kNoSuchDevice:
    case ERROR_INVALID_HANDLE:
        return true;
    default:
        return false;
    }
}

class ManualEvent {
public:
    ManualEvent() : m_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~ManualEvent() {
        if (m_handle)
            CloseHandle(m_handle);
    }
    ManualEvent(const ManualEvent &) = delete;
    ManualEvent &operator=(const ManualEvent &) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// What a driver may write into while an operation pends: the operations' OVERLAPPEDs and events, the read
// buffer, the wait's mask, the write in progress. One per opening, on the heap: where a driver never ends a
// cancelled operation, the close gives up waiting for it after kCancelWaitMs and leaves this behind on
// purpose (a few kilobytes per such close) rather than free what the driver may still write into.
struct Operations {
    Operations() {
        waitOv.hEvent = waitDone.get();
        readOv.hEvent = readDone.get();
        writeOv.hEvent = writeDone.get();
    }
    ManualEvent waitDone;
    ManualEvent readDone;
    ManualEvent writeDone;
    OVERLAPPED waitOv{};
    OVERLAPPED readOv{};
    OVERLAPPED writeOv{};
    DWORD mask = 0;
    QByteArray readBuffer{kReadChunk, Qt::Uninitialized};
    QByteArray chunk; // the write in progress
};

class Win32Backend final : public VaCommBackend {
public:
    Win32Backend(QObject *owner, Events events, std::shared_ptr<Win32Serial> serial)
        : m_serial(std::move(serial)), m_owner(owner), m_events(std::move(events)) {}
    ~Win32Backend() override { close(); }

    QString open(const QString &device, const LineSettings &settings) override {
        const std::wstring name = windowsDeviceName(device);
        HANDLE handle = m_serial->createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */,
                                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
        if (handle == INVALID_HANDLE_VALUE)
            return windowsErrorText(GetLastError());
        if (const DWORD error = configure(handle, settings); error != ERROR_SUCCESS) {
            m_serial->closeHandle(handle);
            return windowsErrorText(error);
        }
        {
            const std::lock_guard lock(m_mutex);
            m_queue.clear();
            m_inFlight = 0;
            m_dead = false;
            m_inbox.clear();
        }
        ResetEvent(m_stop.get());
        ResetEvent(m_outputReady.get());
        m_handle = handle;
        ++m_opening;
        m_thread = std::thread([this, opening = m_opening] { run(opening); });
        return {};
    }

    void close() override {
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        SetEvent(m_stop.get());
        if (m_thread.joinable())
            m_thread.join();
        m_serial->closeHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        {
            const std::lock_guard lock(m_mutex);
            m_queue.clear();
            m_inFlight = 0;
            m_inbox.clear();
        }
        m_written.notify_all();
    }

    bool isOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }

    qint64 bytesToWrite() const override {
        const std::lock_guard lock(m_mutex);
        return m_dead ? 0 : m_queue.size() + m_inFlight; // a device that is gone takes nothing more
    }

    void waitForBytesWritten(int ms) override {
        std::unique_lock lock(m_mutex);
        const qint64 before = m_queue.size() + m_inFlight;
        m_written.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_dead || m_queue.size() + m_inFlight < before; });
    }

    void write(const QByteArray &bytes) override {
        {
            const std::lock_guard lock(m_mutex);
            if (m_dead)
                return;
            m_queue.append(bytes);
        }
        SetEvent(m_outputReady.get());
    }

    void purgeOutput() override {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.clear();
            ++m_purges;
        }
        // Not an overlapped call: it ends the write in progress, whose thread sees it end aborted.
        m_serial->purgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR);
        m_written.notify_all();
    }

    void waitForReceived(int ms) override {
        {
            std::unique_lock lock(m_mutex);
            // A device that is gone sends nothing more: the wait runs its time rather than spin.
            m_arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_inbox.isEmpty(); });
        }
        drainInbox();
    }

private:
    // Binary, 8 data bits, the parity and stop bits given, DTR and RTS inactive unless the CTS/RTS handshake
    // drives RTS, no software flow control, and errors that leave the port working (no abort on error).
    // Reads wait for the bytes asked for, at most 500 ms, and return early after a 20 ms gap: a read is asked
    // only for what ClearCommError says is queued, and the limit keeps a read from staying pending where the
    // driver keeps it so (Wine), where ERROR_TIMEOUT then means "nothing", not a failure.
    DWORD configure(HANDLE handle, const LineSettings &settings) {
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!m_serial->getCommState(handle, &dcb))
            return GetLastError();
        dcb.BaudRate = static_cast<DWORD>(settings.baudrate);
        dcb.ByteSize = 8;
        dcb.Parity = settings.parity == Parity::None  ? NOPARITY
                     : settings.parity == Parity::Odd ? ODDPARITY
                                                      : EVENPARITY;
        dcb.StopBits = settings.stopbits == StopBits::One ? ONESTOPBIT : TWOSTOPBITS;
        dcb.fBinary = TRUE;
        dcb.fParity = settings.parity != Parity::None;
        dcb.fOutxCtsFlow = settings.outCtsFlow;
        dcb.fOutxDsrFlow = FALSE; // as on Linux: the hardware handshake is CTS/RTS
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = settings.outCtsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        if (!m_serial->setCommState(handle, &dcb))
            return GetLastError();
        m_serial->setupComm(handle, kDriverQueue, kDriverQueue); // a suggestion the driver may ignore
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 20;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 500;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0; // a write held by CTS waits; the output queue's limit tells
        if (!m_serial->setCommTimeouts(handle, &timeouts) || !m_serial->setCommMask(handle, EV_RXCHAR))
            return GetLastError();
        return ERROR_SUCCESS;
    }

    // The I/O thread of one opening.
    void run(quint64 opening) {
        auto operations = std::make_unique<Operations>();
        const ManualEvent &waitDone = operations->waitDone;
        const ManualEvent &readDone = operations->readDone;
        const ManualEvent &writeDone = operations->writeDone;
        OVERLAPPED &waitOv = operations->waitOv;
        OVERLAPPED &readOv = operations->readOv;
        OVERLAPPED &writeOv = operations->writeOv;
        DWORD &mask = operations->mask;
        QByteArray &readBuffer = operations->readBuffer;
        QByteArray &chunk = operations->chunk;
        quint64 chunkPurges = 0;
        bool waiting = false;
        bool reading = false;
        bool writing = false;
        bool dead = false;
        bool stop = false;

        const auto gone = [&](const QString &what, DWORD error) {
            dead = true;
            {
                const std::lock_guard lock(m_mutex);
                m_dead = true;
                m_queue.clear();
            }
            m_written.notify_all();
            postGone(opening, QStringLiteral("%1 (%2)").arg(what, windowsErrorText(error)));
        };
        // Not the device's end: try again after a pause, unless asked to stop meanwhile.
        const auto pause = [&] {
            const HANDLE stopEvent = m_stop.get();
            stop = m_serial->waitForMultipleObjects(1, &stopEvent, FALSE, kRetryMs) == WAIT_OBJECT_0;
        };

        int emptyInARow = 0; // waits and reads that ended at once with nothing
        const auto readEnded = [&](bool ok, DWORD got, DWORD error) {
            reading = false;
            if (ok && got > 0) {
                emptyInARow = 0;
                postReceived(opening, QByteArray(readBuffer.constData(), static_cast<qsizetype>(got)));
                return;
            }
            if (ok || error == ERROR_TIMEOUT || error == ERROR_OPERATION_ABORTED) {
                // Nothing arrived in time, or the close ended the read. A driver that keeps ending both the
                // wait and the read at once with nothing gets a pause between the rounds, not a spinning
                // loop.
                if (++emptyInARow >= 3)
                    pause();
                return;
            }
            if (meansGone(error))
                gone(QStringLiteral("reading from the device failed"), error);
            else
                pause();
        };
        const auto startRead = [&](DWORD count) {
            ResetEvent(readDone.get());
            DWORD got = 0;
            if (m_serial->readFile(m_handle, readBuffer.data(), count, &got, &readOv)) {
                readEnded(true, got, ERROR_SUCCESS);
                return;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING)
                reading = true;
            else
                readEnded(false, 0, error);
        };
        // A wait ended, with characters received or not: read what is queued.
        const auto waitEnded = [&] {
            waiting = false;
            DWORD errors = 0;
            COMSTAT status{};
            if (!m_serial->clearCommError(m_handle, &errors, &status)) {
                const DWORD error = GetLastError();
                if (meansGone(error))
                    gone(QStringLiteral("the device was removed or hung up"), error);
                else
                    pause();
                return;
            }
            // Nothing queued after a wait that ended anyway: a read with the time limit waits for the next
            // bytes instead, so that a driver whose wait keeps ending does not make this loop spin.
            startRead(status.cbInQue > 0 ? std::min<DWORD>(status.cbInQue, kReadChunk) : kReadChunk);
        };
        const auto startWait = [&] {
            mask = 0;
            ResetEvent(waitDone.get());
            if (m_serial->waitCommEvent(m_handle, &mask, &waitOv)) {
                waitEnded();
                return;
            }
            if (GetLastError() == ERROR_IO_PENDING) {
                waiting = true;
                emptyInARow = 0;
            } else
                waitEnded(); // ERROR_OPERATION_ABORTED and the like: ClearCommError says what holds
        };

        const auto writeEnded = [&](bool ok, DWORD sent, DWORD error) {
            writing = false;
            {
                const std::lock_guard lock(m_mutex);
                m_inFlight = 0;
                // The part a purge did not end goes out next; after a purge, none of it.
                if (sent < static_cast<DWORD>(chunk.size()) && chunkPurges == m_purges && !m_dead)
                    m_queue.prepend(chunk.mid(static_cast<qsizetype>(sent)));
            }
            chunk.clear();
            m_written.notify_all();
            if (!ok && error != ERROR_OPERATION_ABORTED)
                gone(QStringLiteral("writing to the device failed"), error);
        };
        const auto startWrite = [&] {
            {
                const std::lock_guard lock(m_mutex);
                if (m_queue.isEmpty())
                    return;
                chunk = m_queue.left(kWriteChunk);
                m_queue.remove(0, chunk.size());
                m_inFlight = chunk.size();
                chunkPurges = m_purges;
            }
            ResetEvent(writeDone.get());
            DWORD sent = 0;
            if (m_serial->writeFile(m_handle, chunk.constData(), static_cast<DWORD>(chunk.size()), &sent,
                                    &writeOv)) {
                writeEnded(true, sent, ERROR_SUCCESS);
                return;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING)
                writing = true;
            else
                writeEnded(false, 0, error);
        };

        while (!stop) {
            if (!dead && !waiting && !reading)
                startWait();
            if (!dead && !writing) {
                // Reset before the queue is looked at: a write() after the look sets it again.
                ResetEvent(m_outputReady.get());
                startWrite();
            }
            // An operation that ended at once is followed by the next at once.
            if (!stop && !dead && ((!waiting && !reading) || (!writing && bytesToWrite() > 0)))
                continue;
            if (stop)
                break;
            HANDLE handles[5];
            DWORD count = 0;
            handles[count++] = m_stop.get();
            // Output waiting matters only with no write pending: the end of that write starts the next one.
            // Waited on meanwhile, the event a write() set would end every wait at once, and before the
            // operations after it, whose ends would then never be seen.
            if (!dead && !writing)
                handles[count++] = m_outputReady.get();
            HANDLE *const waitSlot = waiting ? &handles[count++] : nullptr;
            HANDLE *const readSlot = reading ? &handles[count++] : nullptr;
            HANDLE *const writeSlot = writing ? &handles[count++] : nullptr;
            if (waitSlot)
                *waitSlot = waitDone.get();
            if (readSlot)
                *readSlot = readDone.get();
            if (writeSlot)
                *writeSlot = writeDone.get();
            const DWORD which = m_serial->waitForMultipleObjects(count, handles, FALSE, INFINITE);
            if (which >= WAIT_OBJECT_0 + count) {
                pause();
                continue;
            }
            const HANDLE signalled = handles[which - WAIT_OBJECT_0];
            DWORD transferred = 0;
            if (signalled == m_stop.get()) {
                stop = true;
            } else if (waiting && signalled == waitDone.get()) {
                m_serial->getOverlappedResult(m_handle, &waitOv, &transferred, FALSE);
                waitEnded();
            } else if (reading && signalled == readDone.get()) {
                const bool ok = m_serial->getOverlappedResult(m_handle, &readOv, &transferred, FALSE);
                readEnded(ok, transferred, ok ? ERROR_SUCCESS : GetLastError());
            } else if (writing && signalled == writeDone.get()) {
                const bool ok = m_serial->getOverlappedResult(m_handle, &writeOv, &transferred, FALSE);
                writeEnded(ok, transferred, ok ? ERROR_SUCCESS : GetLastError());
            }
        }

        // The operations in progress end before their buffers and events go, for a while: a driver that never
        // ends a cancelled operation keeps them for ever, and they stay with it.
        m_serial->cancelIo(m_handle);
        std::vector<OVERLAPPED *> pending;
        for (const auto &[inProgress, overlapped] :
             {std::pair{waiting, &waitOv}, std::pair{reading, &readOv}, std::pair{writing, &writeOv}})
            if (inProgress)
                pending.push_back(overlapped);
        if (!cancelledEnd(pending))
            (void)operations.release(); // left to the driver on purpose, never freed
    }

    // Waits up to kCancelWaitMs for the cancelled operations to end; false when some did not.
    bool cancelledEnd(std::vector<OVERLAPPED *> pending) {
        const QDeadlineTimer deadline(kCancelWaitMs);
        while (!pending.empty()) {
            std::vector<HANDLE> events;
            for (const OVERLAPPED *overlapped : pending)
                events.push_back(overlapped->hEvent);
            const DWORD which =
                m_serial->waitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                                 static_cast<DWORD>(deadline.remainingTime()));
            if (which >= WAIT_OBJECT_0 + events.size())
                return false; // the time is up (or the wait failed): what still pends stays pending
            DWORD transferred = 0;
            OVERLAPPED *const ended = pending[which - WAIT_OBJECT_0];
            if (m_serial->getOverlappedResult(m_handle, ended, &transferred, FALSE) ||
                GetLastError() != ERROR_IO_INCOMPLETE)
                pending.erase(pending.begin() + (which - WAIT_OBJECT_0));
        }
        return true;
    }

    // Hands bytes read, or the news that the device is gone, to the owner's thread; what arrives there after
    // the opening it belongs to has ended is dropped. Bytes wait in the inbox, which the owner's thread
    // drains either in a wait for them (waitForReceived) or when the drain posted with them runs, whichever
    // comes first: the other finds nothing, so the order of bytes and of the gone notice is kept.
    void postReceived(quint64 opening, const QByteArray &bytes) {
        {
            const std::lock_guard lock(m_mutex);
            m_inbox.append(bytes);
        }
        m_arrived.notify_all();
        QMetaObject::invokeMethod(
            m_owner,
            [this, opening] {
                if (m_opening == opening)
                    drainInbox();
            },
            Qt::QueuedConnection);
    }
    // On the owner's thread.
    void drainInbox() {
        QByteArray bytes;
        {
            const std::lock_guard lock(m_mutex);
            bytes = std::exchange(m_inbox, {});
        }
        if (!bytes.isEmpty() && isOpen())
            m_events.received(bytes);
    }
    void postGone(quint64 opening, const QString &reason) {
        QMetaObject::invokeMethod(
            m_owner,
            [this, opening, reason] {
                if (m_opening == opening && isOpen())
                    m_events.gone(reason);
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<Win32Serial> m_serial;
    QObject *m_owner;
    Events m_events;
    HANDLE m_handle =
        INVALID_HANDLE_VALUE; // set and cleared on the owner's thread, with no I/O thread running
    quint64 m_opening = 0;    // the owner's thread's count of openings
    std::thread m_thread;
    ManualEvent m_stop;
    ManualEvent m_outputReady;

    mutable std::mutex m_mutex; // guards what follows, shared by the owner's thread and the I/O thread
    std::condition_variable m_written;
    std::condition_variable m_arrived; // bytes came into the inbox
    QByteArray m_inbox;                // read, not yet delivered to the owner's thread
    QByteArray m_queue;                // not yet handed to the driver
    qint64 m_inFlight = 0;             // handed to the driver, not yet written
    quint64 m_purges = 0;              // counts purges, so that a write they ended is not put back
    bool m_dead = false;               // the device is gone: output is dropped
};

} // namespace

std::unique_ptr<VaCommBackend> makeVaCommBackend(QObject *owner, VaCommBackend::Events events) {
    return std::make_unique<Win32Backend>(owner, std::move(events), win32Serial());
}
