/*
 * Turns one complete AT command plus a snapshot of the module's settings into a reply and the
 * settings that follow from it. evaluateModule() picks the dialect function for the variant, which
 * copies the given settings into a ModuleOutcome and edits only that copy, so a command takes
 * effect only once the caller adopts the outcome's next settings. Nothing is kept between calls;
 * the functions share just the constant tables of variants and speed codes. Where a dialect has
 * both a speed query and a speed setter with one-character codes, both use the same table and so
 * agree.
 */
#include "families.h"

#include "rates.h"

#include <algorithm>
#include <iterator>

// Where only the real module can show what it does (a refused name's reply, an unknown command's), the
// choice made here is said so in a comment.

namespace sim {

namespace {

// factsOf() searches these rows by variant and variantNamed() by name, so a new variant needs a
// row here as well as a case in the switches below.
struct VariantFacts {
    Variant variant;
    Module module;
    const char *name;    // the program's --module
    const char *label;   // as the program tells it
    const char *address; // a fresh one's
};

// The addresses of the HC-06s are the simulator's own choice: the facts give none.
constexpr VariantFacts kVariants[] = {
    {Variant::Rs232, Module::Rs232, "rs232", "rs232 adapter", AdapterSim::kFactoryAddress},
    {Variant::Hc05V2, Module::Hc05, "hc05", "HC-05 2.0", "98:D3:31:FD:5A:2C"},
    {Variant::Hc05V3, Module::Hc05, "hc05-3.0", "HC-05 3.0", "98:D3:31:FD:5A:2C"},
    {Variant::Hc06Linvor, Module::Hc06, "hc06", "HC-06 linvorV1.8", "00:14:03:05:0A:21"},
    {Variant::Hc06Hc05Syntax, Module::Hc06, "hc06-3.0", "HC-06 3.0-20170609", "98:D3:71:F5:0C:44"},
    {Variant::Jdy31, Module::Jdy31, "jdy31", "JDY-31 JDY-31-V1.2", "3C:A5:51:12:34:56"},
    {Variant::Hm10, Module::Hm10, "hm10", "HM-10 HMSoft V540", "20:C3:8F:F6:1D:A1"},
    {Variant::Hm10Clone, Module::Hm10, "hm10-clone", "HM-10 clone MLT-BT05-V4.1", "20:C3:8F:F6:1D:A1"},
};

// A variant without a row gets the first one, so the reference always points into the static table
// and callers need no check.
const VariantFacts &factsOf(Variant variant) {
    const auto it = std::find_if(std::begin(kVariants), std::end(kVariants),
                                 [&](const VariantFacts &f) { return f.variant == variant; });
    return it != std::end(kVariants) ? *it : kVariants[0];
}

// The same character means different speeds in different families: '4' is 9600 in kLinvorSpeeds
// but 115200 in kHm10Speeds. Each dialect therefore has to pass its own table.
struct SpeedCode {
    char code;
    int baud;
};

// Speeds outside Quillor's list (linvor's C, JDY-31's 9) can be set; the module is then deaf to the PC.
constexpr SpeedCode kLinvorSpeeds[] = {{'1', 1200},   {'2', 2400},   {'3', 4800},   {'4', 9600},
                                       {'5', 19200},  {'6', 38400},  {'7', 57600},  {'8', 115200},
                                       {'9', 230400}, {'A', 460800}, {'B', 921600}, {'C', 1382400}};
// The codes start at '4', so AT+BAUD3 finds no entry and jdy31() refuses it with +ERR.
constexpr SpeedCode kJdySpeeds[] = {{'4', 9600},  {'5', 19200},  {'6', 38400},
                                    {'7', 57600}, {'8', 115200}, {'9', 128000}};
// The codes do not rise with the speed: '4' is 115200 and '5' drops back to 4800. Compare speeds,
// not codes.
constexpr SpeedCode kHm10Speeds[] = {{'0', 9600}, {'1', 19200}, {'2', 38400}, {'3', 57600}, {'4', 115200},
                                     {'5', 4800}, {'6', 2400},  {'7', 1200},  {'8', 230400}};
// These codes mean the same speeds as in kLinvorSpeeds, but '1' and everything from '9' up are
// absent, so a clone answers ERROR to AT+BAUD9.
constexpr SpeedCode kCloneSpeeds[] = {{'2', 2400},  {'3', 4800},  {'4', 9600},  {'5', 19200},
                                      {'6', 38400}, {'7', 57600}, {'8', 115200}};

// Returns 0 for an unknown code and for text that is not exactly one character. Callers test the
// result as a condition, so no table may hold a speed of 0.
template <size_t N> int speedOfCode(const SpeedCode (&table)[N], const QByteArray &code) {
    // Has to come before the search, which reads code[0] and would run past the end of an empty
    // argument.
    if (code.size() != 1)
        return 0;
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [&](const SpeedCode &s) { return s.code == code[0]; });
    return it != std::end(table) ? it->baud : 0;
}

// The reverse lookup. A speed without a code gives "?", which can reach a query's reply because
// factoryState() accepts whatever speed it is handed.
template <size_t N> QByteArray codeOfSpeed(const SpeedCode (&table)[N], int baud) {
    const auto it =
        std::find_if(std::begin(table), std::end(table), [&](const SpeedCode &s) { return s.baud == baud; });
    return it != std::end(table) ? QByteArray(1, it->code) : QByteArray("?");
}

// Relies on "?" standing for a missing speed, so '?' must not become a code in a table.
template <size_t N> bool inTable(const SpeedCode (&table)[N], int baud) {
    return codeOfSpeed(table, baud) != "?";
}

// The length counts bytes. Space to tilde is accepted; a byte of 0x80 or more is refused whether
// char is signed (it is then negative) or unsigned, so UTF-8 names outside ASCII fail.
bool printableName(const QByteArray &name, qsizetype maxLength) {
    return !name.isEmpty() && name.size() <= maxLength &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Both limits are inclusive. The text is never turned into a number, so a PIN such as "0012" keeps
// its leading zeros.
bool digits(const QByteArray &text, qsizetype min, qsizetype max) {
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// HC-05's "98d3:31:fd5a2c": NAP, UAP and LAP in lower-case hex, each without its leading zeros.
QByteArray hc05Address(const QByteArray &address) {
    // replace() edits in place, hence the copy. 00:14:03:05:0A:21 becomes "001403050a21", is cut
    // into "0014", "03" and "050a21", and comes out as "14:3:50a21", since the trip through a
    // number drops the zeros.
    const QByteArray hex = QByteArray(address).replace(':', "").toLower();
    const auto part = [&](int from, int length) {
        return QByteArray::number(hex.mid(from, length).toUInt(nullptr, 16), 16);
    };
    return part(0, 4) + ":" + part(4, 2) + ":" + part(6, 6);
}

// 20:C3:8F:F6:1D:A1 becomes "20C38FF61DA1"; unlike hc05Address() it keeps leading zeros, so the
// length stays at twelve digits.
QByteArray bareAddress(const QByteArray &address) {
    return QByteArray(address).replace(':', "").toUpper();
}

// Settings as digits on the wire: role 0 slave, 1 master, 2 slave-loop; HC-05 parity 0 none, 1 odd, 2 even.
QByteArray roleDigit(const QByteArray &role) {
    // An empty role, as a module without that setting has, also reads as "0".
    return role == "M" ? "1" : role == "L" ? "2" : "0";
}

// Anything but "1" and "2" turns into "S", so callers check the digit first: hc05() admits 0 to 2,
// hm10() and hm10Clone() only 0 and 1.
QByteArray roleOfDigit(const QByteArray &digit) {
    return digit == "1" ? "M" : digit == "2" ? "L" : "S";
}

// The settings are copied into next, so a plain reply changes nothing, and a setter starts from
// this copy and overwrites only the fields it is about.
ModuleOutcome answer(const ModuleState &state, const QByteArray &first, const QByteArray &second = {}) {
    ModuleOutcome o;
    o.first = first;
    o.second = second;
    o.next = state;
    return o;
}

// The same with a flag set: a value in the first line, a restart after the reply, or no reply at all.
ModuleOutcome flagged(bool ModuleOutcome::*flag, bool on, const ModuleState &state,
                      const QByteArray &first = {}, const QByteArray &second = {}) {
    ModuleOutcome o = answer(state, first, second);
    // Only the flag the member pointer names is written; the others keep their defaults, so an
    // outcome from value() still answers and does not restart.
    o.*flag = on;
    return o;
}

// The mark concerns the first line alone; a second line such as "OK" is never the value.
ModuleOutcome value(const ModuleState &state, const QByteArray &first, const QByteArray &second = {}) {
    return flagged(&ModuleOutcome::hasValue, true, state, first, second);
}

// next still holds the given settings, so a caller that adopts it regardless changes nothing.
ModuleOutcome silence(const ModuleState &state) {
    return flagged(&ModuleOutcome::answers, false, state);
}

// Only reports that a restart follows. A speed set earlier is already in the settings' baud, so
// there is nothing to change here.
ModuleOutcome restarting(const ModuleState &state, const QByteArray &first, const QByteArray &second = {}) {
    return flagged(&ModuleOutcome::restart, true, state, first, second);
}

// HC-05 2.0 and 3.0, and the HC-06 that speaks HC-05 3.0's syntax.
ModuleOutcome hc05(Variant variant, const ModuleState &state, const QByteArray &cmd) {
    // These two flags carry the differences between the three variants: v2 picks the PIN syntax,
    // hasRole the name and PIN limits, the role commands and the moment a new speed applies. Both
    // shape the firmware text.
    const bool v2 = variant == Variant::Hc05V2;
    const bool hasRole = variant != Variant::Hc06Hc05Syntax;
    // A command that is not recognised gets ERROR:(0), a known one with a bad value ERROR:(1D).
    // The setters below write into ok.next only after their checks, so a refusal leaves the
    // settings as they were.
    const ModuleOutcome unknown = answer(state, "ERROR:(0)");
    const ModuleOutcome badParameter = answer(state, "ERROR:(1D)");
    ModuleOutcome ok = answer(state, "OK");
    if (cmd == "AT")
        return ok;
    if (cmd == "AT+VERSION?") {
        const QByteArray firmware = v2 ? "2.0-20100601" : hasRole ? "3.0-20170601" : "3.0-20170609";
        return value(state, "+VERSION:" + firmware, "OK");
    }
    if (cmd == "AT+NAME?")
        return value(state, "+NAME:" + state.name, "OK");
    if (cmd.startsWith("AT+NAME=")) {
        // Eight is the length of "AT+NAME=", and equally of the PSWD, ROLE and UART prefixes
        // below. With nothing after the "=" the name is empty and is refused.
        const QByteArray name = cmd.mid(8);
        if (!printableName(name, hasRole ? 32 : 20))
            return badParameter; // what only the real module can show: its answer to a bad name
        ok.next.name = name;
        return ok;
    }
    if (cmd == "AT+PSWD?")
        return value(state, v2 ? "+PSWD:" + state.pin : "+PIN:\"" + state.pin + "\"", "OK");
    if (cmd.startsWith("AT+PSWD=")) {
        QByteArray pin = cmd.mid(8);
        // 3.0 takes the PIN only in quotes; 2.0 only without (what only the real 2.0 can show: quotes).
        const bool quoted = pin.size() >= 2 && pin.startsWith('"') && pin.endsWith('"');
        // True when the form does not fit the firmware: quotes on 2.0, or none on the others. The
        // size test above keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (quoted != !v2)
            return badParameter;
        if (quoted)
            pin = pin.mid(1, pin.size() - 2);
        // Runs after the quotes are gone, so the limits count digits only: 4 to 16 for an HC-05,
        // exactly 4 for the HC-06.
        if (!digits(pin, 4, hasRole ? 16 : 4))
            return badParameter;
        ok.next.pin = pin;
        return ok;
    }
    if (cmd == "AT+ROLE?")
        return hasRole ? value(state, "+ROLE:" + roleDigit(state.role), "OK") : unknown;
    if (cmd.startsWith("AT+ROLE=")) {
        const QByteArray role = cmd.mid(8);
        // Checked before the value, so a module without roles answers ERROR:(0) even when the
        // digit is bad too.
        if (!hasRole)
            return unknown;
        if (role != "0" && role != "1" && role != "2")
            return badParameter;
        ok.next.role = roleOfDigit(role);
        return ok;
    }
    if (cmd == "AT+UART?") {
        // Stop bits go out as one less than their number: 9600 baud, one stop bit and no parity
        // read "9600,0,0".
        const QByteArray uart = QByteArray::number(state.baud) + "," + (state.stop == "2" ? "1" : "0") + "," +
                                (state.parity == "O"   ? "1"
                                 : state.parity == "E" ? "2"
                                                       : "0");
        return value(state, "+UART:" + uart, "OK");
    }
    if (cmd.startsWith("AT+UART=")) {
        // value(0) copes with a missing part, but parts[1] and parts[2] do not. The size test must
        // therefore stay first in the condition below.
        const QList<QByteArray> parts = cmd.mid(8).split(',');
        bool speedOk = false;
        const int baud = parts.value(0).toInt(&speedOk);
        // Writing the number back and comparing refuses spellings toInt() would accept, such as
        // "09600" or "+9600".
        if (parts.size() != 3 || !speedOk || QByteArray::number(baud) != parts[0] ||
            !offersSpeed(variant, baud) || (parts[1] != "0" && parts[1] != "1") ||
            (parts[2] != "0" && parts[2] != "1" && parts[2] != "2"))
            return badParameter;
        // AT+UART=115200,1,2 stores 115200, stop "2" and parity "E". All three parts are valid by
        // now, so the setting is never half applied.
        ok.next.baud = baud;
        ok.next.stop = parts[1] == "1" ? "2" : "1";
        ok.next.parity = parts[2] == "1" ? "O" : parts[2] == "2" ? "E" : "N";
        // The HC-06 takes its new UART setting at once; an HC-05 in AT mode stays at 38400.
        ok.speedNow = hasRole ? 0 : baud;
        return ok;
    }
    if (cmd == "AT+ADDR?")
        return value(state, "+ADDR:" + hc05Address(state.address), "OK");
    return unknown;
}

// HC-06 linvor: "OK" and the answer run together, no line ends; anything it does not know gets no reply
// (what only the real module can show: a malformed setting's reply).
ModuleOutcome linvor(const ModuleState &state, const QByteArray &cmd) {
    // Starts with an empty reply and a copy of the settings; each setter fills in its reply along
    // with its own field.
    ModuleOutcome o = answer(state, {});
    if (cmd == "AT")
        return answer(state, "OK");
    if (cmd == "AT+VERSION")
        return value(state, "OKlinvorV1.8");
    // There is no separator, so AT+NAME=x names the module "=x". A bare AT+NAME has an empty name
    // and falls through to silence.
    if (cmd.startsWith("AT+NAME") && printableName(cmd.mid(7), 20)) {
        o.first = "OKsetname";
        o.next.name = cmd.mid(7);
        return o;
    }
    if (cmd.startsWith("AT+PIN") && digits(cmd.mid(6), 4, 4)) {
        o.first = "OKsetPIN";
        o.next.pin = cmd.mid(6);
        return o;
    }
    // baud is 0 both for another command and for an unknown code, and either falls through.
    // AT+BAUD4 answers "OK9600", and speedNow makes the change follow the reply instead of cutting
    // into it.
    if (const int baud = cmd.startsWith("AT+BAUD") ? speedOfCode(kLinvorSpeeds, cmd.mid(7)) : 0) {
        o.first = "OK" + QByteArray::number(baud);
        o.next.baud = baud;
        o.speedNow = baud;
        return o;
    }
    // Parity applies right after the reply; the pseudo-terminal cannot carry it, so it is state only.
    static const char *const kParity[][3] = {
        {"AT+PN", "N", "OK None"}, {"AT+PE", "E", "OK EVEN"}, {"AT+PO", "O", "OK ODD"}};
    // The whole command has to match, so AT+PN1 ends in silence.
    for (const auto &[command, parity, reply] : kParity) {
        if (cmd == command) {
            o.first = reply;
            o.next.parity = parity;
            return o;
        }
    }
    return silence(state);
}

// HM-10 HMSoft: replies without line ends; settings but name and PIN wait for the next restart (the
// simulator keeps them at once and takes the speed at the restart). Unknown or malformed: no reply.
ModuleOutcome hm10(const ModuleState &state, const QByteArray &cmd) {
    // A query's reply is marked as carrying a value, while the echo that set() builds is not.
    const auto get = [&](const QByteArray &v) { return value(state, "OK+Get:" + v); };
    const auto set = [&](const QByteArray &v) { return answer(state, "OK+Set:" + v); };
    if (cmd == "AT")
        return answer(state, "OK");
    if (cmd == "AT+VERR?")
        return value(state, "HMSoft V540");
    // The exact queries must be tested before the setters: "?" is a printable name, so AT+NAME?
    // would otherwise rename the module to "?".
    if (cmd == "AT+NAME?")
        return value(state, "OK+NAME:" + state.name);
    if (cmd == "AT+PASS?")
        return get(state.pin);
    if (cmd == "AT+BAUD?")
        return get(codeOfSpeed(kHm10Speeds, state.baud));
    if (cmd == "AT+ROLE?")
        return get(state.role == "M" ? "1" : "0");
    // Even is 1 and odd is 2 here, the reverse of the HC-05's digits in AT+UART.
    if (cmd == "AT+PARI?")
        return get(state.parity == "E" ? "1" : state.parity == "O" ? "2" : "0");
    if (cmd == "AT+STOP?")
        return get(state.stop == "2" ? "1" : "0");
    if (cmd == "AT+ADDR?")
        return value(state, "OK+ADDR:" + bareAddress(state.address));
    if (cmd == "AT+RESET")
        return restarting(state, "OK+RESET");
    // AT+NAMEBench splits into "NAME" and "Bench"; the 3 skips "AT+". For text without "AT+" the
    // word is the whole command, the argument comes out empty, and the chain below ends in
    // silence.
    const QByteArray word = moduleKeyword(cmd);
    const QByteArray arg = cmd.mid(3 + word.size());
    // The echo is prepared before the argument is checked; the last branch drops it, so a bad
    // value gets no "OK+Set:".
    ModuleOutcome o = set(arg);
    if (word == "NAME" && printableName(arg, 12))
        o.next.name = arg;
    else if (word == "PASS" && digits(arg, 6, 6))
        o.next.pin = arg;
    else if (word == "BAUD" && speedOfCode(kHm10Speeds, arg))
        o.next.baud = speedOfCode(kHm10Speeds, arg);
    else if (word == "ROLE" && (arg == "0" || arg == "1"))
        o.next.role = roleOfDigit(arg);
    else if (word == "PARI" && (arg == "0" || arg == "1" || arg == "2"))
        o.next.parity = arg == "1" ? "E" : arg == "2" ? "O" : "N";
    else if (word == "STOP" && (arg == "0" || arg == "1"))
        o.next.stop = arg == "1" ? "2" : "1";
    else
        return silence(state);
    return o;
}

// JDY-31: one line per reply; a new speed waits for the restart.
ModuleOutcome jdy31(const ModuleState &state, const QByteArray &cmd) {
    const ModuleOutcome refused = answer(state, "+ERR");
    ModuleOutcome ok = answer(state, "+OK");
    if (cmd == "AT")
        return ok;
    if (cmd == "AT+VERSION")
        return value(state, "+VERSION=JDY-31-V1.2");
    // The bare keyword is the query and the same keyword with text behind it the setter, so the
    // exact comparisons have to precede the prefix tests.
    if (cmd == "AT+NAME")
        return value(state, "+NAME=" + state.name);
    if (cmd == "AT+PIN")
        return value(state, "+PIN=" + state.pin);
    if (cmd == "AT+BAUD")
        return value(state, "+BAUD=" + codeOfSpeed(kJdySpeeds, state.baud));
    if (cmd == "AT+LADDR")
        return value(state, "+LADDR=" + state.address);
    if (cmd == "AT+RESET")
        return restarting(state, "+OK");
    // Only next.baud changes for a speed and speedNow stays 0, which leaves the switch to the
    // restart.
    if (cmd.startsWith("AT+NAME") && printableName(cmd.mid(7), 18))
        ok.next.name = cmd.mid(7);
    else if (cmd.startsWith("AT+PIN") && digits(cmd.mid(6), 4, 4))
        ok.next.pin = cmd.mid(6);
    else if (const int baud = cmd.startsWith("AT+BAUD") ? speedOfCode(kJdySpeeds, cmd.mid(7)) : 0)
        ok.next.baud = baud;
    else
        return refused;
    return ok;
}

// HM-10 clones (CC41-A, MLT-BT05): a value line then OK; a set echoes its value; the speed waits for the
// restart.
ModuleOutcome hm10Clone(const ModuleState &state, const QByteArray &cmd) {
    if (cmd == "AT")
        return answer(state, "OK");
    if (cmd == "AT+VERSION")
        return value(state, "+VERSION=MLT-BT05-V4.1", "OK");
    if (cmd == "AT+LADDR")
        return value(state, "+LADDR=" + state.address, "OK");
    if (cmd == "AT+RESET")
        return restarting(state, "+RESET", "OK");
    const QByteArray word = moduleKeyword(cmd);
    const QByteArray arg = cmd.mid(3 + word.size());
    // A setter's echo counts as a value line too, unlike in hm10(). With an empty argument this is
    // only the prefix, such as "+BAUD=".
    ModuleOutcome o = value(state, "+" + word + "=" + arg, "OK");
    // An empty argument makes these four words queries: at 9600 baud AT+BAUD answers "+BAUD=4",
    // then "OK". Other words go on to ERROR.
    if (arg.isEmpty() && (word == "NAME" || word == "PIN" || word == "BAUD" || word == "ROLE")) {
        const QByteArray current = word == "NAME"   ? state.name
                                   : word == "PIN"  ? state.pin
                                   : word == "BAUD" ? codeOfSpeed(kCloneSpeeds, state.baud)
                                                    : roleDigit(state.role);
        o.first += current;
        return o;
    }
    if (word == "NAME" && printableName(arg, 12))
        o.next.name = arg;
    else if (word == "PIN" && digits(arg, 6, 6))
        o.next.pin = arg;
    else if (word == "BAUD" && speedOfCode(kCloneSpeeds, arg))
        o.next.baud = speedOfCode(kCloneSpeeds, arg);
    else if (word == "ROLE" && (arg == "0" || arg == "1"))
        o.next.role = roleOfDigit(arg);
    else
        return answer(state, "ERROR");
    return o;
}

} // namespace

Module moduleOf(Variant variant) {
    return factsOf(variant).module;
}

QByteArray variantLabel(Variant variant) {
    return factsOf(variant).label;
}

QByteArray variantName(Variant variant) {
    return factsOf(variant).name;
}

// The match is exact and case-sensitive. An unknown name gives no variant, unlike factsOf() with
// its fallback, so the caller can tell a mistyped name from rs232.
std::optional<Variant> variantNamed(const QByteArray &name) {
    for (const VariantFacts &f : kVariants)
        if (name == f.name)
            return f.variant;
    return std::nullopt;
}

// Not unique: the two HC-05 rows share an address, and so do the two HM-10 rows.
QByteArray defaultAddress(Variant variant) {
    return factsOf(variant).address;
}

// 9600 has a code in each of the four speed tables, so a fresh module can always express its
// speed.
int defaultSpeed(Variant variant) {
    return variant == Variant::Rs232 ? 19200 : 9600;
}

// isAdapterRate() is the first gate: a speed it turns down is not offered even if the family's
// table has a code for it. The AT+BAUD setters look only at their tables, whereas AT+UART in
// hc05() goes through here.
bool offersSpeed(Variant variant, int baud) {
    if (!isAdapterRate(baud))
        return false;
    switch (variant) {
    case Variant::Rs232:
    case Variant::Hc06Linvor:
        return true;
    case Variant::Hc05V2:
    case Variant::Hc05V3:
        return baud >= 4800;
    case Variant::Hc06Hc05Syntax:
        return baud >= 9600;
    case Variant::Jdy31:
        return inTable(kJdySpeeds, baud);
    case Variant::Hm10:
        return inTable(kHm10Speeds, baud);
    case Variant::Hm10Clone:
        return inTable(kCloneSpeeds, baud);
    }
    return false;
}

Framing framingOf(Variant variant) {
    return variant == Variant::Hc06Linvor ? Framing::Window
           : variant == Variant::Hm10     ? Framing::QuietGap
                                          : Framing::LineEnd;
}

// Fields not set stay empty, which marks a setting the module lacks: a JDY-31 gets no role, parity
// or stop. The speed is the caller's, so a module can start at another one than defaultSpeed().
ModuleState factoryState(Variant variant, const QByteArray &address, int baud) {
    ModuleState s;
    s.address = address;
    s.baud = baud;
    s.pin = "1234";
    switch (variant) {
    case Variant::Rs232:
        break;
    case Variant::Hc05V2:
    case Variant::Hc05V3:
        s.name = "HC-05";
        s.role = "S";
        s.parity = "N";
        s.stop = "1";
        break;
    case Variant::Hc06Hc05Syntax:
        s.name = "HC-06"; // the facts give no name; the simulator's choice
        s.parity = "N";
        s.stop = "1";
        break;
    case Variant::Hc06Linvor:
        s.name = "linvor";
        s.parity = "N";
        break;
    case Variant::Jdy31:
        s.name = "JDY-31-SPP";
        break;
    case Variant::Hm10:
        s.name = "HMSoft";
        // Replaces the four-digit PIN from above, because hm10() accepts only six digits; the
        // clone below needs the same.
        s.pin = "000000";
        s.role = "S";
        s.parity = "N";
        s.stop = "1";
        break;
    case Variant::Hm10Clone:
        s.name = "MLT-BT05";
        s.pin = "123456";
        s.role = "S";
        break;
    }
    return s;
}

// For variants that frame by line end the caller must already have removed the CR LF: the dialects
// compare the whole text, and "AT" with a CR left on it would be an unknown command.
ModuleOutcome evaluateModule(Variant variant, const ModuleState &state, const QByteArray &command) {
    // Without line ends a CR or LF is part of the command, which no module knows then.
    if (framingOf(variant) != Framing::LineEnd && (command.contains('\r') || command.contains('\n')))
        return silence(state);
    switch (variant) {
    // The rs232 adapter has no dialect here, so each command to it ends in the silence at the
    // bottom.
    case Variant::Rs232:
        break;
    case Variant::Hc05V2:
    case Variant::Hc05V3:
    case Variant::Hc06Hc05Syntax:
        return hc05(variant, state, command);
    case Variant::Hc06Linvor:
        return linvor(state, command);
    case Variant::Jdy31:
        return jdy31(state, command);
    case Variant::Hm10:
        return hm10(state, command);
    case Variant::Hm10Clone:
        return hm10Clone(state, command);
    }
    return silence(state);
}

// No word in the list begins with another one, so their order does not matter yet. A new word that
// starts with a listed one has to stand before it, as the first match wins.
QByteArray moduleKeyword(const QByteArray &command) {
    static const char *const kWords[] = {"VERSION", "LADDR", "RESET", "VERR", "NAME", "PSWD",
                                         "PASS",    "ROLE",  "UART",  "ADDR", "BAUD", "PARI",
                                         "STOP",    "PIN",   "PN",    "PE",   "PO"};
    if (command == "AT" || !command.startsWith("AT+"))
        return command;
    const QByteArray rest = command.mid(3);
    for (const char *word : kWords)
        if (rest.startsWith(word))
            return word;
    // An unlisted word keeps its argument: AT+FOO=1 gives "FOO=1".
    return rest;
}

// The linvor and the HM-10 never refuse by themselves, they stay silent; the "ERROR" they get from
// the default serves only a forced refusal.
QByteArray refusalOf(Variant variant) {
    switch (variant) {
    case Variant::Hc05V2:
    case Variant::Hc05V3:
    case Variant::Hc06Hc05Syntax:
        return "ERROR:(0)";
    case Variant::Jdy31:
        return "+ERR";
    default:
        return "ERROR";
    }
}

} // namespace sim
