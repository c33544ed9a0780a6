// Runs every dialect's reply parsing and the detection walk over arbitrary replies and checks that the
// results stay within their domains: values Quillor's lists hold, addresses in their one shape, verdicts in
// printable text, and no probe beyond the detection's own.
#include "dialect.h"

#include <QByteArray>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Aborts rather than asserts, so a broken rule also stops a build with NDEBUG defined.
void check(bool ok) {
    if (!ok)
        std::abort();
}

bool printableText(const QString &text) {
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

constexpr Firmware kFirmwares[] = {Firmware::Rs232,      Firmware::Hc05V2,         Firmware::Hc05V3,
                                   Firmware::Hc06Linvor, Firmware::Hc06Hc05Syntax, Firmware::Jdy31,
                                   Firmware::Hm10,       Firmware::Hm10Clone};

void checkValue(const Dialect &d, Key key, const ControlValue &v) {
    switch (key) {
    case Key::Role:
        check(v.index == 0 || v.index == 1);
        break;
    case Key::Baud:
        // The range has to be checked before the next line uses the index: cast to size_t, a -1
        // would read far outside kSpeedRates.
        check(v.index >= 0 && v.index < static_cast<int>(kSpeedRates.size()));
        // The table holds rates as text, hence toInt() before the lookup among the dialect's own
        // speeds. An Rs232 dialect is held to the table's range only.
        check(d.module == Module::Rs232 ||
              d.speeds().contains(QByteArray(kSpeedRates[static_cast<size_t>(v.index)]).toInt()));
        break;
    case Key::Parity:
        check(v.index >= 0 && v.index <= 2);
        break;
    case Key::Stop:
        check(v.index == 0 || v.index == 1);
        break;
    case Key::Address:
        // An address already in canonical form must come back unchanged when canonicalised again.
        if (d.module != Module::Rs232)
            check(canonicalAddress(v.text) == v.text);
        break;
    default:
        break;
    }
}

void checkDialects(const QByteArray &reply) {
    for (Firmware f : kFirmwares) {
        const Dialect &d = dialectOf(f);
        for (const Parameter &p : kVocabulary) {
            const std::optional<ControlValue> v = d.parse(p.key, reply);
            // Both calls must agree on each reply: a value comes with an empty failure text, no
            // value with a non-empty one.
            check(v.has_value() == d.parseFailure(p.key, reply).isEmpty());
            if (v)
                checkValue(d, p.key, *v);
            // Not every key has a query. Where there is one, an empty reply must never count as
            // acceptance.
            if (const std::optional<ModuleCommand> q = d.query(p.key))
                check(!d.accepted(*q, reply) || !reply.isEmpty());
        }
        const ModuleCommand hello = d.hello();
        check(!d.accepted(hello, reply) || !reply.isEmpty());
    }
}

// The replies, one after another, separated by 0x01.
void checkDetection(const QByteArray &input) {
    static const QSet<QByteArray> kProbes = {"AT",        "AT+VERSION",     "AT+VERR?",        "\r\n",
                                             "AT\r\n",    "AT+VERSION\r\n", "AT+VERSION?\r\n", "AT+ROLE?\r\n",
                                             "AUTO=?\r\n"};
    Detection detection;
    int probes = 0;
    // Neighbouring separators give empty replies: "OK\x01\x01" is "OK" followed by two empty ones.
    // Empty input still gives one empty reply.
    for (const QByteArray &reply : input.split('\x01')) {
        // Each probe is taken before its reply is handed over. Replies left when the walk has no
        // more probes are ignored.
        const std::optional<ModuleCommand> probe = detection.next();
        if (!probe)
            break;
        check(kProbes.contains(probe->bytes()));
        check(++probes <= 6);
        detection.answer(reply);
    }
    // Checked even if the replies ran out midway, so an unfinished walk needs a printable verdict
    // too.
    check(printableText(detection.verdict()));
    // Between bools, != is an exclusive or: a finished walk has either failed or found a result,
    // never both or neither.
    if (detection.done())
        check(!detection.next() && detection.failed() != detection.result().has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkDialects(input);
    checkDetection(input);
    check(printableText(escapedBytes(input)));
    const QByteArray address = canonicalAddress(input);
    check(address.isEmpty() || canonicalAddress(address) == address);
    // The result is dropped; the call is here only so that a crash inside it shows.
    firmwareText(input);
    for (Module m : {Module::Rs232, Module::Hc05, Module::Hc06, Module::Jdy31, Module::Hm10}) {
        if (const std::optional<Firmware> f = firmwareFromVersion(m, input))
            check(moduleOf(*f) == m);
    }
    return 0;
}
