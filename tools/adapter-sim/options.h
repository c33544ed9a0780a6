#pragma once

// The program's command line.

#include "adaptersim.h"

#include <QList>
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
    bool addressGiven = false; // else a module's address counts up from the module's own default
    int speed = 0;             // 0: each adapter's own default
    sim::AdapterSim::AnswerAt answerAt = sim::AdapterSim::AnswerAt::Cr;
    QList<sim::Variant> modules{sim::Variant::Rs232}; // by station, the list repeated as far as count

    sim::Variant variantAt(qsizetype station) const { return modules.at(station % modules.size()); }
    int speedOf(sim::Variant variant) const { return speed > 0 ? speed : sim::defaultSpeed(variant); }
    // The address of the adapter that is the index-th of its kind to be plugged in this run.
    std::uint64_t addressOf(sim::Variant variant, std::uint64_t index) const;
};

enum class Parsed { Run, Help, Error };

// Reads the arguments into options. --help prints the usage on out; a bad argument is named on err.
Parsed parseOptions(int argc, char **argv, Options &options, std::ostream &out, std::ostream &err);

} // namespace simtool
