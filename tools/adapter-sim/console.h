#pragma once

// The commands a technician types on the simulator's standard input: they play the remote Bluetooth side and
// make the adapter misbehave. Each answers on stdout in a line a script can wait for.

#include "adaptersim.h"

#include <atomic>
#include <string>

namespace simtool {

void printCommands();

// Runs one command line; false when it asks the program to end.
bool runCommand(sim::AdapterSim &adapter, const std::string &line);

// Reads command lines until stop is set, stdin fails, or a command asks to end (then SIGTERM wakes the main
// thread as a signal from outside would).
void readCommands(sim::AdapterSim &adapter, const std::atomic<bool> &stop);

} // namespace simtool
