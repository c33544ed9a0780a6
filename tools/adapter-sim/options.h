#pragma once

// The program's command line.

#include "adaptersim.h"

#include <QString>

#include <cstdint>
#include <ostream>

namespace simtool {

inline constexpr char kProgram[] = "quillor-adapter-sim";
inline constexpr int kMaxCount = 22; // as many as the window offers COM numbers

struct Options {
    QString portMap;           // the folder of the port links: Quillor's own unless --port-map
    int com = 0;               // 0: the first number (the first run of `count` numbers) with no entry
    int count = 1;             // adapters, on COM<com> to COM<com+count-1>
    std::uint64_t address = 0; // the first adapter's; the others count up from it
    int speed = 19200;
    sim::AdapterSim::AnswerAt answerAt = sim::AdapterSim::AnswerAt::Cr;
};

enum class Parsed { Run, Help, Error };

// Reads the arguments into options. --help prints the usage on out; a bad argument is named on err.
Parsed parseOptions(int argc, char **argv, Options &options, std::ostream &out, std::ostream &err);

} // namespace simtool
