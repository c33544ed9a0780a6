// Ctrl+C, Ctrl+Break and the console closing reach a console control handler, on a thread of the system's;
// the request goes on to the owner's thread from there. When the console closes, Windows ends the program as
// soon as the handler returns, so the handler waits: the orderly end finishes and the program exits on its
// own (or the system's time limit ends it).
//
// Log-off and shutdown come as WM_ENDSESSION to top-level windows (a program that uses windows gets no
// console event for them), so a hidden window listens. Windows ends the program once that message has been
// handled, so the request is raised right there, on the owner's thread, and its handlers run before the end.

#include "terminationsignals.h"

#include "winhelpers.h"

#include <QMetaObject>

#include <csignal>
#include <mutex>

namespace {

std::mutex g_mutex;                     // guards what follows
TerminationSignals *g_target = nullptr; // the one instance
bool g_requested = false;               // a request was passed on already

BOOL WINAPI onConsoleEvent(DWORD type) {
    const int signalNumber = type == CTRL_C_EVENT ? SIGINT : type == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
    {
        const std::lock_guard lock(g_mutex);
        // None to tell: the system's handling ends the program.
        if (!g_target)
            return FALSE;
        // A later request while the orderly end runs is ignored: the system's handling would end the process
        // mid-work, with no cleanup at all.
        const bool again = g_requested;
        g_requested = true;
        TerminationSignals *target = g_target;
        QMetaObject::invokeMethod(
            target,
            [target, signalNumber, again] {
                if (again)
                    emit target->terminationRepeated(signalNumber);
                else
                    emit target->terminationRequested(signalNumber);
            },
            Qt::QueuedConnection);
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

LRESULT CALLBACK sessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION && wParam) {
        if (auto *target = reinterpret_cast<TerminationSignals *>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            {
                const std::lock_guard lock(g_mutex);
                g_requested = true;
            }
            emit target->terminationRequested(SIGTERM);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

struct TerminationSignals::Hook {
    bool installed = false;
    HWND sessionWindow = nullptr;
};

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent), m_hook(std::make_unique<Hook>()) {
    {
        const std::lock_guard lock(g_mutex);
        if (g_target)
            return;
        g_target = this;
        g_requested = false;
    }
    m_hook->installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    m_hook->sessionWindow = createHiddenWindow(L"QuillorSessionEnd", sessionWindowProcedure, this);
}

TerminationSignals::~TerminationSignals() {
    {
        const std::lock_guard lock(g_mutex);
        if (g_target != this)
            return;
        g_target = nullptr;
    }
    if (m_hook->installed)
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (m_hook->sessionWindow)
        DestroyWindow(m_hook->sessionWindow);
}
