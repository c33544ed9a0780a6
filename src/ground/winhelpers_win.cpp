/*
 * Turns Windows error codes and port names into the text callers need, and makes hidden windows
 * that carry a context pointer for their window procedure.
 */
#include "winhelpers.h"

QString windowsErrorText(DWORD code) {
    wchar_t *text = nullptr;
    // The call passes no insert arguments, so a "%1" inside a system message has to stay as it is.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString words =
        length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed() : QString();
    if (text)
        LocalFree(text);
    while (words.endsWith(QLatin1Char('.')))
        words.chop(1);
    return words.isEmpty() ? QStringLiteral("error %1").arg(code) : words;
}

std::wstring windowsDeviceName(const QString &device) {
    const QString name =
        device.startsWith(QLatin1String("\\\\")) ? device : QStringLiteral("\\\\.\\") + device;
    return name.toStdWString();
}

HWND createHiddenWindow(const wchar_t *className, WNDPROC procedure, void *context) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    // A second window of the same class reuses the first registration, together with the procedure
    // registered then.
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    const HWND window =
        CreateWindowExW(0, className, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    // Set after creation: messages sent during CreateWindowExW reach the procedure while
    // GWLP_USERDATA is still null.
    if (window)
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(context));
    return window;
}
