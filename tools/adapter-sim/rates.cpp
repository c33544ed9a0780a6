/*
 * Holds the table of supported serial rates and searches it by baud number or by termios code.
 */
#include "rates.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

struct SpeedCode {
    speed_t code;
    int baud;
};

// Both lookups read this table, so a rate added here is known to commands and to the terminal
// alike.
constexpr SpeedCode kSpeeds[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

} // namespace

bool isAdapterRate(int baud) {
    return std::any_of(std::begin(kSpeeds), std::end(kSpeeds),
                       [baud](const SpeedCode &s) { return s.baud == baud; });
}

// B9600 gives 9600, while B300 is not in the table and gives 0.
int adapterRateOf(speed_t code) {
    const auto it = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                 [code](const SpeedCode &s) { return s.code == code; });
    return it != std::end(kSpeeds) ? it->baud : 0;
}

} // namespace sim
