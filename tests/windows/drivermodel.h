#pragma once

// A model of a real USB serial driver (usbser, FTDI, CH340, Prolific) behind the backend's seam, for the
// Windows tests: unlike Wine's pseudo-terminal ports, its overlapped operations pend and are completed from a
// thread of its own (the OVERLAPPED's event set, GetOverlappedResult's results in it), it holds output while
// CTS is low under the CTS handshake, a removal ends pending operations with the error a driver gives and
// every call afterwards with ERROR_INVALID_HANDLE, and its cancellations may come late or never. What it does
// otherwise follows Microsoft's documentation of the serial API: read time-outs, WaitCommEvent with the mask
// (and SetCommMask ending a wait with no event), CancelIo ending the operations with ERROR_OPERATION_ABORTED.

#include "win32serial.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class DriverModel final : public Win32Serial {
public:
    enum class Op { Wait, Read, Write };
    enum class Cancel { Prompt, Late, Never };
    struct Config {
        int writeDelayMs = -1; // every WriteFile pends this long; -1: one that can end at once does
        int readDelayMs = -1;  // every ReadFile pends at least this long; -1: one that can end at once does
        bool readsAtOnce = false; // reads end at once with what is queued, as with time-outs {MAXDWORD,0,0}
        bool holdReads = false;   // reads pend until a removal or a cancellation ends them
        bool ctsHigh = true;
        Cancel cancel = Cancel::Prompt;
        int cancelLateMs = 0;
    };

    explicit DriverModel(const Config &config);
    ~DriverModel() override;

    // The device's side.
    void receive(const QByteArray &bytes);                         // bytes arrive from the wire now
    void receiveLater(const QList<QByteArray> &chunks, int gapMs); // one chunk every gapMs, from its thread
    void setCtsAfter(int ms);                                      // CTS rises then
    void unplug(DWORD error); // pending operations end with error; every later call with ERROR_INVALID_HANDLE
    bool waitForPending(Op op, int ms);

    // What it saw.
    QByteArray sent() const;         // what went out on the wire, in order
    bool closed() const;             // CloseHandle was called on the port
    bool waitedWithoutLimit() const; // GetOverlappedResult(..., TRUE) on an operation that never ended
    int mostCallsDuringOnePendingWrite() const; // the calls made on it while one write pended
    qint64 callsSinceRemoval() const;
    int lateCompletions() const; // cancellations that ended late

    // Win32Serial
    HANDLE createFile(const wchar_t *name, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags) override;
    BOOL closeHandle(HANDLE port) override;
    BOOL getCommState(HANDLE port, DCB *dcb) override;
    BOOL setCommState(HANDLE port, DCB *dcb) override;
    BOOL setupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
    BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override;
    BOOL setCommMask(HANDLE port, DWORD mask) override;
    BOOL readFile(HANDLE port, void *buffer, DWORD count, DWORD *got, OVERLAPPED *overlapped) override;
    BOOL writeFile(HANDLE port, const void *buffer, DWORD count, DWORD *sent,
                   OVERLAPPED *overlapped) override;
    BOOL waitCommEvent(HANDLE port, DWORD *mask, OVERLAPPED *overlapped) override;
    BOOL getOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *transferred, BOOL wait) override;
    BOOL cancelIo(HANDLE port) override;
    BOOL clearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override;
    BOOL purgeComm(HANDLE port, DWORD flags) override;
    DWORD waitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD ms) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        bool active = false;
        bool cancelling = false;
        OVERLAPPED *overlapped = nullptr;
        char *buffer = nullptr;     // a read's
        const char *data = nullptr; // a write's, read when it ends, as a driver does
        DWORD *mask = nullptr;      // a wait's
        DWORD count = 0;
        DWORD done = 0;
        Clock::time_point notBefore;
        Clock::time_point deadline; // a read's total time-out; max: none
        Clock::time_point lastByte;
        int calls = 0; // calls made while it pended (a write's)
        quint64 id = 0;
    };

    template <typename T> T locked(const T &value) const {
        const std::lock_guard lock(m_mutex);
        return value;
    }
    // All with m_mutex held.
    void tally();            // counts a call on it
    bool enter(HANDLE port); // counts the call; false (last error set) when it fails for a removed device
    BOOL pend(Pending &op, OVERLAPPED *overlapped);
    void complete(Pending &op, DWORD error, DWORD transferred);
    void serviceRead();
    void serviceWrite();
    void arrived(const QByteArray &bytes);
    void at(Clock::time_point when, std::function<void()> action);
    Pending *pendingOf(Op op);
    void run();

    Config m_config;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<Clock::time_point, std::function<void()>> m_actions;
    bool m_quit = false;

    bool m_open = false;
    bool m_closed = false;
    bool m_removed = false;
    bool m_cts = true;
    DCB m_dcb{};
    COMMTIMEOUTS m_timeouts{};
    DWORD m_mask = 0;
    DWORD m_history = 0; // events seen since the last wait ended
    QByteArray m_input;  // received, not yet read
    QByteArray m_sent;
    Pending m_wait;
    Pending m_read;
    Pending m_write;
    quint64 m_ids = 0;
    bool m_unlimitedWait = false;
    int m_mostWriteCalls = 0;
    qint64 m_callsSinceRemoval = 0;
    int m_late = 0;

    std::thread m_thread; // last: it starts with everything above made
};
