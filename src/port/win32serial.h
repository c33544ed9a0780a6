#pragma once

#include <windows.h>

#include <memory>

// The Win32 calls the serial backend (vacomm_win.cpp) makes on a port, behind one interface of the same
// shapes, so that tests can put a model of real serial drivers where Windows is. Each call sets the thread's
// last error as Windows does (GetLastError() reads it). The I/O thread's waits go through it too, so that a
// model can count that thread's wake-ups.
class Win32Serial {
public:
    virtual ~Win32Serial() = default;

    virtual HANDLE createFile(const wchar_t *name, DWORD access, DWORD share, DWORD disposition,
                              DWORD flags) = 0;
    virtual BOOL closeHandle(HANDLE port) = 0;
    virtual BOOL getCommState(HANDLE port, DCB *dcb) = 0;
    virtual BOOL setCommState(HANDLE port, DCB *dcb) = 0;
    virtual BOOL setupComm(HANDLE port, DWORD inQueue, DWORD outQueue) = 0;
    virtual BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) = 0;
    virtual BOOL setCommMask(HANDLE port, DWORD mask) = 0;
    virtual BOOL readFile(HANDLE port, void *buffer, DWORD count, DWORD *got, OVERLAPPED *overlapped) = 0;
    virtual BOOL writeFile(HANDLE port, const void *buffer, DWORD count, DWORD *sent,
                           OVERLAPPED *overlapped) = 0;
    virtual BOOL waitCommEvent(HANDLE port, DWORD *mask, OVERLAPPED *overlapped) = 0;
    virtual BOOL getOverlappedResult(HANDLE port, OVERLAPPED *overlapped, DWORD *transferred, BOOL wait) = 0;
    virtual BOOL cancelIo(HANDLE port) = 0;
    virtual BOOL clearCommError(HANDLE port, DWORD *errors, COMSTAT *status) = 0;
    virtual BOOL purgeComm(HANDLE port, DWORD flags) = 0;
    // WaitForMultipleObjects, for the I/O thread's waits on its operations' events.
    virtual DWORD waitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD ms) = 0;
};

// The seam that backends made from now on use: Windows itself unless a test gave its own (useWin32Serial);
// each backend keeps the one it was made with.
std::shared_ptr<Win32Serial> win32Serial();
// Puts serial on the seam for the backends made from now on; null puts Windows back.
void useWin32Serial(std::shared_ptr<Win32Serial> serial);
