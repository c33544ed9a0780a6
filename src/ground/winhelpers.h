#pragma once

#include <QString>

#include <string>

#include <windows.h>

// Small helpers shared by the Windows files of every layer. Only on Windows.

// The system's words for a Windows error code (GetLastError()), without the trailing period and line break:
// "Access is denied".
QString windowsErrorText(DWORD code);

// The name CreateFileW opens a port by: "COM3" and "\\.\COM3" both give "\\.\COM3", the only form that
// reaches COM10 and up.
std::wstring windowsDeviceName(const QString &device);

// A hidden top-level window of the calling thread whose messages go to procedure, with context kept as its
// GWLP_USERDATA. Top-level, not message-only: only top-level windows get the system's broadcasts (device
// arrival and removal, the end of the session). The thread's event loop (Qt's) delivers its messages. Null
// when it can't be made.
HWND createHiddenWindow(const wchar_t *className, WNDPROC procedure, void *context);
