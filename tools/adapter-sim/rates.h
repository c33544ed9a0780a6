#pragma once

#include <termios.h>

namespace sim {

// The serial rates the adapter itself supports; the PC side may pick others, which simply never match.
bool isAdapterRate(int baud);

// The rate of a termios speed code, or 0 when it is not one of the adapter's.
int adapterRateOf(speed_t code);

} // namespace sim
