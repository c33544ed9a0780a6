/*
 * Wraps errno, which a later library call may overwrite before it is read.
 */
#include "fileerror.h"

#include <cerrno>

void clearFileErrorCode() {
    errno = 0;
}

int lastFileErrorCode() {
    return errno;
}

bool isAccessDeniedCode(int code) {
    return code == EACCES || code == EPERM;
}

bool isNameTakenCode(int code) {
    return code == EEXIST;
}
