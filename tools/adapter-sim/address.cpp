/*
 * Converts a Bluetooth address between its text form and a number, the first octet being the
 * highest.
 */
#include "address.h"

#include <cctype>

namespace simtool {

std::optional<std::uint64_t> parseAddress(const std::string &text) {
    if (text.size() != 17)
        return std::nullopt;
    std::uint64_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Positions 2, 5, 8, 11 and 14 hold the colons, which leaves twelve hex digits, or 48
        // bits.
        if (i % 3 == 2) {
            if (c != ':')
                return std::nullopt;
            continue;
        }
        if (!std::isxdigit(c))
            return std::nullopt;
        value = value << 4 | std::uint64_t(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return value;
}

QByteArray formatAddress(std::uint64_t address) {
    QByteArray text;
    for (int octet = 5; octet >= 0; --octet) {
        if (!text.isEmpty())
            text.append(':');
        // Base 16 drops a leading zero: octet 0x0A comes as "a" and is padded to "0A".
        text.append(
            QByteArray::number(uint((address >> (8 * octet)) & 0xFF), 16).rightJustified(2, '0').toUpper());
    }
    return text;
}

} // namespace simtool
