#pragma once

// The program's command line.

#include "adaptersim.h"

#include <QString>

#include <ostream>

namespace simtool {

inline constexpr char kProgram[] = "quillor-adapter-sim";

struct Options {
    QString portMap; // the folder of the port links: Quillor's own unless --port-map
    int com = 0;     // 0: the first number with no entry
    int speed = 19200;
    sim::AdapterSim::AnswerAt answerAt = sim::AdapterSim::AnswerAt::Cr;
};

enum class Parsed { Run, Help, Error };

// Reads the arguments into options. --help prints the usage on out; a bad argument is named on err.
Parsed parseOptions(int argc, char **argv, Options &options, std::ostream &out, std::ostream &err);

} // namespace simtool
