/*
 * Flushes C stdio, then ends the process at once with the given status.
 */
#include "processend.h"

#include <windows.h>

#include <cstdio>

void endProcessAfterWork(int status) {
    // TerminateProcess runs no exit handlers, so buffered output would be lost without this.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
}
