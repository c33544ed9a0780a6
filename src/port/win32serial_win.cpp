// The production seam: the one place that calls the Win32 serial API.

#include "win32serial.h"

#include <mutex>

namespace {

// Forwards each serial call straight to Windows and returns at once, so the thread's last error is
// still the one the call set when the backend reads GetLastError(). The object holds no state, so
// one instance serves every backend. A shared slot, guarded by a mutex, holds the instance that
// new backends pick up through win32Serial().
class WindowsSerial final : public Win32Serial {
public:
    HANDLE createFile(const wchar_t *name, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags) override {
        return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
    }
    BOOL closeHandle(HANDLE port) override { return CloseHandle(port); }
    BOOL getCommState(HANDLE port, DCB *dcb) override { return GetCommState(port, dcb); }
    BOOL setCommState(HANDLE port, DCB *dcb) override { return SetCommState(port, dcb); }
    BOOL setupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override {
        return SetupComm(port, inQueue, outQueue);
    }
    BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override {
        return SetCommTimeouts(port, timeouts);
    }
    BOOL setCommMask(HANDLE port, DWORD mask) override { return SetCommMask(port, mask); }
    BOOL readFile(HANDLE port, void *buffer, DWORD count, DWORD *got, OVERLAPPED *overlapped) override {
        return ReadFile(port, buffer, count, got, overlapped);
    }
    BOOL writeFile(HANDLE port, const void *buffer, DWORD count, DWORD *sent,
                   OVERLAPPED *overlapped) override {
        return WriteFile(port, buffer, count, sent, overlapped);
    }
    BOOL waitCommEvent(HANDLE port, DWORD *mask, OVERLAPPED *overlapped) override {
        return WaitCommEvent(port, mask, overlapped);
    }
    BOOL getOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *transferred, BOOL wait) override {
        return GetOverlappedResult(port, overlapped, transferred, wait);
    }
    // CancelIo ends only operations started by the calling thread, so run() must call this itself,
    // on the I/O thread, before it returns.
    BOOL cancelIo(HANDLE port) override { return CancelIo(port); }
    BOOL clearCommError(HANDLE port, DWORD *errors, COMSTAT *status) override {
        return ClearCommError(port, errors, status);
    }
    BOOL purgeComm(HANDLE port, DWORD flags) override { return PurgeComm(port, flags); }
    // With all FALSE the lowest signalled index is returned: run() puts the stop event first, so a
    // stop wins over operations that ended at the same moment.
    DWORD waitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD ms) override {
        return WaitForMultipleObjects(count, handles, all, ms);
    }
};

std::mutex seamMutex;
// Returns a reference so that callers can replace the pointer in place; it takes no lock, so
// seamMutex must be held.
std::shared_ptr<Win32Serial> &seamInUse() {
    static std::shared_ptr<Win32Serial> seam;
    return seam;
}

} // namespace

std::shared_ptr<Win32Serial> win32Serial() {
    const std::lock_guard lock(seamMutex);
    // Filled on first use, and again after useWin32Serial(nullptr) emptied the slot.
    if (!seamInUse())
        seamInUse() = std::make_shared<WindowsSerial>();
    return seamInUse();
}

void useWin32Serial(std::shared_ptr<Win32Serial> serial) {
    const std::lock_guard lock(seamMutex);
    // Backends already made hold their own shared_ptr, so the replaced object lives until the last
    // of them lets go.
    seamInUse() = std::move(serial);
}
