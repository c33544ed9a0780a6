/*
 * Asks isatty() about stderr's descriptor; a pipe or file gives false.
 */
#include "terminal.h"

#include <cstdio>
#include <unistd.h>

bool stderrIsTerminal() {
    return ::isatty(::fileno(stderr)) == 1;
}
