#include "fileerror.h"

#include <windows.h>

void clearFileErrorCode() {
    SetLastError(ERROR_SUCCESS);
}

int lastFileErrorCode() {
    return static_cast<int>(GetLastError());
}

bool isAccessDeniedCode(int code) {
    // A file another program holds open is refused as access denied too.
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_WRITE_PROTECT;
}

bool isNameTakenCode(int code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}
