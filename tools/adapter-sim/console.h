#pragma once

// The commands a technician types on the simulator's standard input: they play the remote Bluetooth side,
// make an adapter misbehave and take adapters off their cables and plug fresh ones. A command goes to the
// adapter on COM<n> when it starts with "COM<n> ", else to the line's first adapter. Each answers on stdout
// in a line a script can wait for.

#include "line.h"

#include <atomic>
#include <string>

namespace simtool {

void printCommands();

// Runs one command line; false when it asks the program to end.
bool runCommand(Line &line, const std::string &text);

// Reads command lines until stop is set, stdin fails, or a command asks to end (then SIGTERM wakes the main
// thread as a signal from outside would).
void readCommands(Line &line, const std::atomic<bool> &stop);

} // namespace simtool
