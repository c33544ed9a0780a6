/*
 * Keeps a file open through a Win32 handle: until the hold is released or destroyed, others can
 * open the file for reading but not for writing or deleting.
 */
#include "holdopen.h"

#include <QDir>

#include <windows.h>

namespace {

class WindowsHold : public FileHold {
public:
    explicit WindowsHold(HANDLE file) : m_file(file) {}
    ~WindowsHold() override { release(); }
    void release() override {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
        // Marks the handle as gone, so that the destructor does not close it again after an
        // explicit release().
        m_file = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_file;
};

} // namespace

std::unique_ptr<FileHold> holdOpen(const QString &path) {
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<WindowsHold>(file);
}
