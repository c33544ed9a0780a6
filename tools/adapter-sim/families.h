#pragma once

// The module families' dialects as the simulator plays them: each variant's framing, factory settings and
// what it makes of one complete command. Pure functions of the settings; the framing, the timing and the
// faults are ModuleProtocol's.

#include "adaptersim.h"

namespace sim {

// How a module tells where a command ends.
enum class Framing {
    LineEnd,  // at CR LF
    Window,   // linvor: whatever arrived within its window from the command's first byte
    QuietGap, // HM-10: when the line has been quiet for a while, at the latest at the end of its window
};
Framing framingOf(Variant variant);

// A module's settings. Values as AdapterSim::param() shows them; empty: a setting the module lacks.
struct ModuleState {
    QByteArray name;
    QByteArray pin;
    QByteArray role;    // "S", "M", or an HC-05's slave-loop "L"
    QByteArray parity;  // "N", "O", "E"
    QByteArray stop;    // "1", "2"
    QByteArray address; // 98:D3:31:FD:5A:2C, whatever form the module answers in
    int baud = 9600;    // the UART setting
};
ModuleState factoryState(Variant variant, const QByteArray &address, int baud);

// What a module makes of one complete command, were it to answer.
struct ModuleOutcome {
    bool answers = true;   // false: no reply and nothing changes
    bool hasValue = false; // the first line carries a value (the line a Garbage or LongLine fault bends)
    QByteArray first;      // the reply's first (often only) line, without a line end
    QByteArray second;     // a second line ("OK"), or empty
    ModuleState next;      // the settings after it
    int speedNow = 0;      // the module's speed right after the reply; 0: no change
    bool restart = false;  // the module restarts right after the reply
};
ModuleOutcome evaluateModule(Variant variant, const ModuleState &state, const QByteArray &command);

// The command word after "AT+" ("NAME" for AT+NAME?, AT+NAME=x and AT+NAMEx), "AT" for AT, else the command.
QByteArray moduleKeyword(const QByteArray &command);

// The line a module refuses with, as a Fault::Error has it answer.
QByteArray refusalOf(Variant variant);

} // namespace sim
