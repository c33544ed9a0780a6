// Runs FilterPrintable and every reply rule over arbitrary replies and checks that the results stay within
// their domains.
#include "filterprintable.h"
#include "replyrules.h"
#include "vocabulary.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Goes through unsigned char because plain char may be signed, which would make bytes from 0x80 up
// negative. 0x7F counts as printable here.
bool printable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7F;
}

void checkFilterPrintable(const QByteArray &input) {
    const QByteArray out = FilterPrintable(input);
    for (char c : out)
        check(printable(c));
    // A subsequence of the input that holds every one of its printable bytes, in order.
    qsizetype i = 0;
    // i counts the output bytes matched so far. For "A\x01B" it goes to 1 at A, skips 0x01 and
    // ends at 2, so the output must be "AB"; the size check after the loop catches surplus bytes.
    for (char c : input) {
        if (!printable(c))
            continue;
        check(i < out.size() && out.at(i) == c);
        ++i;
    }
    check(i == out.size());
}

bool sameExceptIndex(const ControlValue &a, const ControlValue &b) {
    return a.checked == b.checked && a.text == b.text;
}

bool sameExceptChecked(const ControlValue &a, const ControlValue &b) {
    return a.text == b.text && a.index == b.index;
}

void checkRule(Rule rule, const QByteArray &reply, const ControlValue &current) {
    const ControlValue v = applyRule(rule, reply, current);
    switch (rule) {
    case Rule::Switch:
        check(sameExceptChecked(v, current));
        // The reply alone decides: without "Enable" the result is unchecked, even if current was
        // checked.
        check(v.checked == reply.contains("Enable"));
        break;
    case Rule::Text:
        check(v.checked == current.checked && v.index == current.index);
        // The last two bytes go, whatever they are: "name\r\n" leaves "name", and a reply of two
        // bytes or fewer leaves nothing.
        check(reply.size() > 2 ? v.text == reply.left(reply.size() - 2) : v.text.isEmpty());
        break;
    case Rule::Role:
        check(sameExceptIndex(v, current));
        check(v.index == current.index || v.index == 0 || v.index == 1);
        if (reply.isEmpty())
            check(v == current);
        break;
    case Rule::Speed:
        check(sameExceptIndex(v, current));
        // An unchanged index may mean no match or a match with the same rate, so only a changed
        // one can be held to the reply's text.
        if (v.index != current.index) {
            check(v.index >= 0 && v.index < static_cast<int>(kSpeedRates.size()));
            check(reply.contains(kSpeedRates[static_cast<std::size_t>(v.index)]));
        }
        check(v.index == current.index || (v.index >= -1 && v.index <= 10));
        break;
    case Rule::Parity:
        check(sameExceptIndex(v, current));
        check(v.index == current.index || v.index == 0 || v.index == 1 || v.index == 2);
        if (reply.isEmpty())
            check(v == current);
        break;
    case Rule::StopBit:
        check(sameExceptIndex(v, current));
        check(v.index == current.index || v.index == 0 || v.index == 1);
        if (reply.isEmpty())
            check(v == current);
        break;
    case Rule::Flow:
        check(sameExceptChecked(v, current));
        if (reply.isEmpty())
            check(v == current);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray reply(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkFilterPrintable(reply);

    // A first byte of 25 gives 25 % 13 - 1 = 11. Empty input takes -1 without touching data, which
    // may then be null.
    const int fromInput = size > 0 ? static_cast<int>(data[0] % 13) - 1 : -1; // -1 .. 11
    // Differing start values expose a rule that overwrites a field it should keep. The last one is
    // built from the input itself.
    const std::array<ControlValue, 6> currents = {{
        {},
        {true, QByteArrayLiteral("old"), 0},
        {false, QByteArrayLiteral("x"), 1},
        {true, QByteArray(), 2},
        {false, QByteArrayLiteral("name"), 10},
        {size % 2 == 0, reply.left(3), fromInput},
    }};
    // Kept by hand: a Rule missing from this array is not exercised.
    constexpr std::array<Rule, 7> rules = {Rule::Switch, Rule::Text,    Rule::Role, Rule::Speed,
                                           Rule::Parity, Rule::StopBit, Rule::Flow};
    for (Rule rule : rules) {
        for (const ControlValue &current : currents)
            checkRule(rule, reply, current);
    }
    // The printable part of a reply, as a line of the response buffer would hold it.
    const QByteArray filtered = FilterPrintable(reply);
    // Filtering removes CR and LF, so the Text rule now cuts visible characters: "name\r\n"
    // becomes "name", then "na".
    for (Rule rule : rules)
        checkRule(rule, filtered, currents[0]);
    return 0;
}
