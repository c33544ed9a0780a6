#pragma once

// Bluetooth addresses as the adapter shows them ("00:12:6F:00:AB:01"), and as numbers, so that the adapters
// of one line can count up from the first.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

namespace simtool {

inline constexpr std::uint64_t kLastAddress = 0xFFFFFFFFFFFFull;

// Six pairs of hex digits joined by colons, either case; nothing else.
std::optional<std::uint64_t> parseAddress(const std::string &text);
// Upper case, as the adapter answers "ADDRESS=?".
QByteArray formatAddress(std::uint64_t address);

} // namespace simtool
