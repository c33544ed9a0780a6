/*
 * Describes how each supported Bluetooth module and the RS-232 adapter takes AT commands, and
 * works out which of them is on the line. A table holds one dialect per firmware. Dialect's
 * methods read it to check a value, build the command for it, judge the answer and turn a query's
 * reply back into a control's value. A command goes out as text with its line end, its way of
 * completing and the confirmation expected; the sending happens elsewhere. Detection is a state
 * machine: the caller sends what next() gives, hands the reply to answer(), and repeats until
 * next() gives nothing.
 */
#include "dialect.h"

#include "parametersequence.h"

#include <algorithm>
#include <cctype>

namespace {

// ---- The tables ----------------------------------------------------------------------------------------

constexpr const char *kCrLf = "\r\n";

// Each setting a firmware has, by key; the rest are absent.
std::array<Setting, 13> settingsOf(std::initializer_list<std::pair<Key, Setting>> present) {
    // The numeric value of a key is its place in the array, so keys must stay below 13. Keys not
    // listed keep a value-initialized Setting, and a key listed twice takes the later entry.
    std::array<Setting, 13> out{};
    for (const auto &[key, setting] : present)
        out[static_cast<size_t>(key)] = setting;
    return out;
}

// Fills in the access only and leaves the command texts unset: for the adapter, query() and set()
// build the text from the vocabulary and never look at a Setting's strings.
std::array<Setting, 13> everySetting() {
    std::array<Setting, 13> out{};
    for (const Parameter &p : kVocabulary)
        out[static_cast<size_t>(p.key)].access = p.key == Key::Address ? Access::ReadOnly : Access::ReadWrite;
    return out;
}

// Within this file only speeds() reads this list for the adapter; its set commands and replies go
// through setCommand() and applyRule() instead.
constexpr SpeedCode kRs232Speeds[] = {{1200, "1200"},     {2400, "2400"},     {4800, "4800"},
                                      {9600, "9600"},     {19200, "19200"},   {38400, "38400"},
                                      {57600, "57600"},   {115200, "115200"}, {230400, "230400"},
                                      {460800, "460800"}, {921600, "921600"}};
// HC-05's AT+UART takes the speed in bit/s.
constexpr SpeedCode kHc05Speeds[] = {{4800, "4800"},     {9600, "9600"},     {19200, "19200"},
                                     {38400, "38400"},   {57600, "57600"},   {115200, "115200"},
                                     {230400, "230400"}, {460800, "460800"}, {921600, "921600"}};
// Starts at 9600, unlike the HC-05 list, so 4800 is refused for this firmware with the range 9600
// to 921600 in the message.
constexpr SpeedCode kHc06Hc05SyntaxSpeeds[] = {{9600, "9600"},     {19200, "19200"},   {38400, "38400"},
                                               {57600, "57600"},   {115200, "115200"}, {230400, "230400"},
                                               {460800, "460800"}, {921600, "921600"}};
// linvor's C=1382400 is not one of Quillor's speeds.
constexpr SpeedCode kLinvorSpeeds[] = {{1200, "1"},   {2400, "2"},   {4800, "3"},  {9600, "4"},
                                       {19200, "5"},  {38400, "6"},  {57600, "7"}, {115200, "8"},
                                       {230400, "9"}, {460800, "A"}, {921600, "B"}};
// JDY-31's 9=128000 is not one of Quillor's speeds.
constexpr SpeedCode kJdy31Speeds[] = {{9600, "4"}, {19200, "5"}, {38400, "6"}, {57600, "7"}, {115200, "8"}};
// Ordered by code, not by speed: 4800, 2400 and 1200 come after 115200. Code that wants the
// slowest or fastest speed must search for it rather than take the first or last entry.
constexpr SpeedCode kHm10Speeds[] = {{9600, "0"}, {19200, "1"}, {38400, "2"}, {57600, "3"}, {115200, "4"},
                                     {4800, "5"}, {2400, "6"},  {1200, "7"},  {230400, "8"}};
// The codes differ from the HM-10's although the commands look alike: "4" is 9600 here and 115200
// on the HM-10, so the two lists can't be merged.
constexpr SpeedCode kHm10CloneSpeeds[] = {{2400, "2"},  {4800, "3"},  {9600, "4"},  {19200, "5"},
                                          {38400, "6"}, {57600, "7"}, {115200, "8"}};

// The settings of the HC-05 syntax (HC-05 and the HC-06 with its firmware); speed, stop bits and parity are
// one AT+UART command. What only the real module can show: whether a name query needs the remote side
// (some 2.0 boards answer AT+NAME? only once paired) and whether a PIN longer than 4 digits is kept.
std::array<Setting, 13> hc05Settings(bool role) {
    // One entry serves speed, parity and stop bits. sharesUart() recognizes it by the exact set
    // text "AT+UART=", so changing that text here alone would make the three settings be sent as
    // separate commands.
    const Setting uart{Access::ReadWrite, "AT+UART?", "+UART:", "AT+UART=", "OK", false};
    std::array<Setting, 13> s = settingsOf({
        {Key::Name, {Access::ReadWrite, "AT+NAME?", "+NAME:", "AT+NAME=", "OK", false}},
        {Key::Address, {Access::ReadOnly, "AT+ADDR?", "+ADDR:", nullptr, nullptr, false}},
        {Key::Pin, {Access::ReadWrite, "AT+PSWD?", "+PSWD:", "AT+PSWD=", "OK", false}},
        {Key::Baud, uart},
        {Key::Parity, uart},
        {Key::Stop, uart},
    });
    // Without this entry the role stays as settingsOf() left it, which is how the HC-06 variant
    // differs from the HC-05.
    if (role)
        s[static_cast<size_t>(Key::Role)] = {
            Access::ReadWrite, "AT+ROLE?", "+ROLE:", "AT+ROLE=", "OK", false};
    return s;
}

// Works on a copy and changes only the prefix looked for in the answer: the query is still
// AT+PSWD?, but the value then follows "+PIN:" instead of "+PSWD:".
std::array<Setting, 13> withPinReply(std::array<Setting, 13> s, const char *reply) {
    s[static_cast<size_t>(Key::Pin)].reply = reply;
    return s;
}

// Quillor's NONE, ODD, EVEN as 0, 1, 2.
constexpr std::array<const char *, 3> kParityNoneOddEven = {"0", "1", "2"};

// The entries must stand in the order of the Firmware values, because dialectOf() uses the
// firmware as an index without comparing the firmware field. The table is built once, on the first
// call, and members an entry doesn't name keep their defaults from Dialect.
const std::array<Dialect, 8> &dialects() {
    static const std::array<Dialect, 8> table = {{
        {.module = Module::Rs232,
         .firmware = Firmware::Rs232,
         .title = "RS-232 adapter",
         .who = "the RS-232 adapter",
         .lineEnd = "\n\r",
         .paced = true,
         .settings = everySetting(),
         .speedCodes = kRs232Speeds,
         .roleCodes = {"M", "S"},
         .parityCodes = {"N", "O", "E"}},
        {.module = Module::Hc05,
         .firmware = Firmware::Hc05V2,
         .title = "HC-05 (firmware 2.0)",
         .who = "an HC-05",
         .settings = hc05Settings(true),
         .nameMax = 32,
         .pinMin = 4,
         .pinMax = 16,
         .speedCodes = kHc05Speeds,
         .roleCodes = {"1", "0"},
         .parityCodes = kParityNoneOddEven,
         .speedChange = SpeedChange::DataModeOnly,
         .atSpeed = 38400},
        {.module = Module::Hc05,
         .firmware = Firmware::Hc05V3,
         .title = "HC-05 (firmware 3.0)",
         .who = "an HC-05",
         .settings = withPinReply(hc05Settings(true), "+PIN:"),
         .nameMax = 32,
         .pinMin = 4,
         .pinMax = 16,
         .pinQuoted = true,
         .speedCodes = kHc05Speeds,
         .roleCodes = {"1", "0"},
         .parityCodes = kParityNoneOddEven,
         .speedChange = SpeedChange::DataModeOnly,
         .atSpeed = 38400},
        {.module = Module::Hc06,
         .firmware = Firmware::Hc06Linvor,
         .title = "HC-06 (linvor)",
         // It takes as one command what arrives within about a second of its first byte, so every command
         // goes in one write. What only the real module can show: how close to that second a slow line may
         // come.
         .who = "an HC-06 (linvor)",
         .framing = Framing::Quiet,
         .completion = Completion::Quiet,
         .lineEnd = "",
         .settings = settingsOf({
             {Key::Name, {Access::WriteOnly, nullptr, nullptr, "AT+NAME", "OKsetname", false}},
             {Key::Address, {Access::Hidden, nullptr, nullptr, nullptr, nullptr, false}},
             {Key::Pin, {Access::WriteOnly, nullptr, nullptr, "AT+PIN", "OKsetPIN", false}},
             // The reply repeats the speed in bit/s, not its code: "OK9600".
             {Key::Baud, {Access::WriteOnly, nullptr, nullptr, "AT+BAUD", "OK", true}},
             {Key::Parity, {Access::WriteOnly, nullptr, nullptr, "AT+P", nullptr, false}},
         }),
         .nameMax = 20,
         .pinMin = 4,
         .pinMax = 4,
         .speedCodes = kLinvorSpeeds,
         .parityCodes = {"N", "O", "E"},
         .parityConfirm = {"OK None", "OK ODD", "OK EVEN"}},
        {.module = Module::Hc06,
         .firmware = Firmware::Hc06Hc05Syntax,
         .title = "HC-06 (firmware 3.0)",
         .who = "an HC-06 (firmware 3.0)",
         .settings = withPinReply(hc05Settings(false), "+PIN:"),
         .nameMax = 20,
         .pinMin = 4,
         .pinMax = 4,
         .pinQuoted = true,
         .speedCodes = kHc06Hc05SyntaxSpeeds,
         .parityCodes = kParityNoneOddEven},
        {.module = Module::Jdy31,
         .firmware = Firmware::Jdy31,
         .title = "JDY-31",
         .who = "a JDY-31",
         .completion = Completion::AnyLine,
         .settings = settingsOf({
             {Key::Name, {Access::ReadWrite, "AT+NAME", "+NAME=", "AT+NAME", "+OK", false}},
             {Key::Address, {Access::ReadOnly, "AT+LADDR", "+LADDR=", nullptr, nullptr, false}},
             {Key::Pin, {Access::ReadWrite, "AT+PIN", "+PIN=", "AT+PIN", "+OK", false}},
             {Key::Baud, {Access::ReadWrite, "AT+BAUD", "+BAUD=", "AT+BAUD", "+OK", false}},
         }),
         .nameMax = 18,
         .pinMin = 4,
         .pinMax = 4,
         .speedCodes = kJdy31Speeds,
         .speedChange = SpeedChange::AfterRestart,
         .helloReply = "+OK"},
        {.module = Module::Hm10,
         .firmware = Firmware::Hm10,
         .title = "HM-10",
         // What only the real module can show: whether an unknown command gets "ERROR" or nothing, and
         // whether a PIN query answers "OK+Get:" or "OK+PASS:" on other firmware than V540.
         .who = "an HM-10",
         .framing = Framing::Quiet,
         .completion = Completion::Quiet,
         .lineEnd = "",
         .settings = settingsOf({
             {Key::Name, {Access::ReadWrite, "AT+NAME?", "OK+NAME:", "AT+NAME", "OK+Set:", true}},
             {Key::Address, {Access::ReadOnly, "AT+ADDR?", "OK+ADDR:", nullptr, nullptr, false}},
             {Key::Pin, {Access::ReadWrite, "AT+PASS?", "OK+Get:", "AT+PASS", "OK+Set:", true}},
             {Key::Role, {Access::ReadWrite, "AT+ROLE?", "OK+Get:", "AT+ROLE", "OK+Set:", true}},
             {Key::Baud, {Access::ReadWrite, "AT+BAUD?", "OK+Get:", "AT+BAUD", "OK+Set:", true}},
             {Key::Parity, {Access::ReadWrite, "AT+PARI?", "OK+Get:", "AT+PARI", "OK+Set:", true}},
             {Key::Stop, {Access::ReadWrite, "AT+STOP?", "OK+Get:", "AT+STOP", "OK+Set:", true}},
         }),
         .nameMax = 12,
         .pinMin = 6,
         .pinMax = 6,
         .speedCodes = kHm10Speeds,
         .roleCodes = {"1", "0"},        // 1 central, 0 peripheral
         .parityCodes = {"0", "2", "1"}, // its codes: 0 none, 1 even, 2 odd
         .speedChange = SpeedChange::AfterRestart},
        {.module = Module::Hm10,
         .firmware = Firmware::Hm10Clone,
         .title = "HM-10 clone (MLT-BT05)",
         // What only the real module can show: whether a CC41-A takes the same commands as the MLT-BT05.
         .who = "an HM-10 clone",
         .settings = settingsOf({
             {Key::Name, {Access::ReadWrite, "AT+NAME", "+NAME=", "AT+NAME", "+NAME=", true}},
             {Key::Address, {Access::ReadOnly, "AT+LADDR", "+LADDR=", nullptr, nullptr, false}},
             {Key::Pin, {Access::ReadWrite, "AT+PIN", "+PIN=", "AT+PIN", "+PIN=", true}},
             {Key::Role, {Access::ReadWrite, "AT+ROLE", "+ROLE=", "AT+ROLE", "+ROLE=", true}},
             {Key::Baud, {Access::ReadWrite, "AT+BAUD", "+BAUD=", "AT+BAUD", "+BAUD=", true}},
         }),
         .nameMax = 12,
         .pinMin = 6,
         .pinMax = 6,
         .speedCodes = kHm10CloneSpeeds,
         .roleCodes = {"1", "0"},
         .speedChange = SpeedChange::AfterRestart},
    }};
    return table;
}

// ---- Words ---------------------------------------------------------------------------------------------

QString noun(Key key) {
    // These words are put into sentences such as "this module has no ..." and "holds no ...", so
    // each must read well after them. Keys without a word of their own use the keyword from the
    // vocabulary.
    switch (key) {
    case Key::Name:
        return QStringLiteral("name");
    case Key::Address:
        return QStringLiteral("address");
    case Key::Pin:
        return QStringLiteral("PIN");
    case Key::Role:
        return QStringLiteral("role");
    case Key::Baud:
        return QStringLiteral("speed setting");
    case Key::Parity:
        return QStringLiteral("parity setting");
    case Key::Stop:
        return QStringLiteral("stop-bit setting");
    case Key::Flow:
        return QStringLiteral("flow control setting");
    default:
        return QString::fromLatin1(parameter(key).keyword) + QStringLiteral(" setting");
    }
}

QString speedWords(int bitsPerSecond) {
    return QString::number(bitsPerSecond) + QStringLiteral(" bit/s");
}

// ---- Bytes ---------------------------------------------------------------------------------------------

bool hasLineEnd(const QByteArray &bytes) {
    // Tells a reply as received from one whose lines were already joined: a joined "valueOK" has
    // no line end left. accepted() and firmwareText() choose their way of finding the closing "OK"
    // by this.
    return bytes.contains('\r') || bytes.contains('\n');
}

// The lines of a reply, without their line ends and without empty ones.
QList<QByteArray> linesOf(const QByteArray &reply) {
    // CR and LF count alike, in either order, so "\r\nOK\r\n" gives the single line "OK". A last
    // piece without a line end is a line too, which makes a joined or quiet reply one line.
    QList<QByteArray> out;
    QByteArray line;
    for (char c : reply) {
        if (c == '\r' || c == '\n') {
            if (!line.isEmpty())
                out << line;
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.isEmpty())
        out << line;
    return out;
}

// "ERROR" (the clones, the RS-232 adapter) or "ERROR:(1D)" (HC-05).
bool refusalLine(const QByteArray &line) {
    // The bare word must fill the whole line, so a value that merely contains ERROR is no refusal;
    // the coded form is matched by its start because the code in brackets varies.
    return line == "ERROR" || line.startsWith("ERROR:(");
}

// Looks at whole lines, so it needs the reply with its line ends: in a joined "valueERROR" it
// finds nothing, and accepted() covers that case with a check of its own.
bool hasRefusal(const QByteArray &reply) {
    const QList<QByteArray> lines = linesOf(reply);
    return std::any_of(lines.begin(), lines.end(), refusalLine);
}

bool hasLine(const QByteArray &reply, const QByteArray &word) {
    return linesOf(reply).contains(word);
}

// The text must begin a line. An echo on a line of its own does no harm, but one run together with
// the answer would hide it.
bool hasLineStarting(const QByteArray &reply, const QByteArray &start) {
    const QList<QByteArray> lines = linesOf(reply);
    return std::any_of(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.startsWith(start); });
}

// What follows prefix in a reply, up to its line end; with OkLine completion and the lines joined without
// their ends, less the closing "OK".
std::optional<QByteArray> valueAfter(const QByteArray &reply, const QByteArray &prefix,
                                     Completion completion) {
    // The first occurrence counts, wherever it is, so an echo in front of the answer is passed
    // over. A missing prefix gives no value, while a prefix with nothing after it gives an empty
    // one.
    const qsizetype at = reply.indexOf(prefix);
    if (at < 0)
        return std::nullopt;
    QByteArray rest = reply.mid(at + prefix.size());
    const qsizetype end = std::min(rest.indexOf('\r') < 0 ? rest.size() : rest.indexOf('\r'),
                                   rest.indexOf('\n') < 0 ? rest.size() : rest.indexOf('\n'));
    // A line end means that "OK" came on its own line, so "+NAME:BOOK\r\nOK" keeps "BOOK" whole.
    // Without one, exactly one closing "OK" is cut: "+NAME:BOOKOK" gives "BOOK" as well.
    if (end < rest.size())
        rest.truncate(end);
    else if (completion == Completion::OkLine && rest.endsWith("OK"))
        rest.chop(2);
    return rest;
}

// True for empty text as well, so a caller that needs at least one digit must check the length
// itself, as refusal() does for a PIN.
bool allDigits(const QByteArray &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7e.
bool printable(const QByteArray &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Turns bit/s into the position in kSpeedRates, which is what a speed control's index means; -1
// when the list doesn't have the speed.
int rateIndex(int bitsPerSecond) {
    for (size_t i = 0; i < kSpeedRates.size(); ++i) {
        if (QByteArray(kSpeedRates[i]).toInt() == bitsPerSecond)
            return static_cast<int>(i);
    }
    return -1;
}

// The reverse of rateIndex(). An index outside the list gives 0, a speed in none of the tables, so
// codeOfSpeed() then finds no code and refusal() can test for 0.
int rateOfIndex(int index) {
    if (index < 0 || index >= static_cast<int>(kSpeedRates.size()))
        return 0;
    return QByteArray(kSpeedRates[static_cast<size_t>(index)]).toInt();
}

// Empty slots in a dialect's code list are null and match nothing. The position found is the
// control's index, so the order of the codes in the table decides what the user sees.
template <size_t N> int indexOfCode(const std::array<const char *, N> &codes, const QByteArray &code) {
    for (size_t i = 0; i < N; ++i) {
        if (codes[i] && code == codes[i])
            return static_cast<int>(i);
    }
    return -1;
}

// A list control's value.
ControlValue listPosition(int index) {
    ControlValue v;
    v.index = index;
    return v;
}

ControlValue textValue(const QByteArray &text) {
    ControlValue v;
    v.text = text;
    return v;
}

// The RS-232 adapter's reply as the reply rules take it: its lines joined, less an echo of the command.
QByteArray rs232Reply(const QByteArray &reply, const QByteArray &command) {
    // The echo is removed only at the very start. For the command "AUTO=?", the lines "AUTO=?",
    // "Enable" and "OK" become "EnableOK"; the closing "OK" stays for the reply rule to deal with.
    QByteArray joined = linesOf(reply).join();
    if (joined.startsWith(command))
        joined.remove(0, command.size());
    return joined;
}

// The parts of HC-05's "+UART:9600,0,0": speed, stop bits, parity.
std::optional<QList<QByteArray>> uartFields(const Dialect &d, const QByteArray &reply) {
    // valueAfter() has already taken off a joined "OK": "+UART:9600,0,0OK" arrives here as
    // "9600,0,0". Otherwise the parity field would read "0OK" and match no code.
    const std::optional<QByteArray> v = valueAfter(reply, "+UART:", d.completion);
    if (!v)
        return std::nullopt;
    // Any number of fields but three makes the reply unusable, so rawValue() can index the list
    // without a check.
    const QList<QByteArray> fields = v->split(',');
    if (fields.size() != 3)
        return std::nullopt;
    return fields;
}

// The null test comes first because settings that can't be written have no set text.
bool sharesUart(const Dialect &d, Key key) {
    const Setting &s = d.settings[static_cast<size_t>(key)];
    return s.set && QByteArrayView(s.set) == "AT+UART=";
}

// A setting's raw value in a query's reply: "0" of "OK+Get:0", "9600" of "+UART:9600,0,0".
std::optional<QByteArray> rawValue(const Dialect &d, Key key, const QByteArray &reply) {
    const Setting &s = d.settings[static_cast<size_t>(key)];
    if (!s.reply)
        return std::nullopt;
    if (sharesUart(d, key)) {
        const auto fields = uartFields(d, reply);
        if (!fields)
            return std::nullopt;
        // Field 0 is the speed, 1 the stop bits and 2 the parity, the same order in which set()
        // writes them.
        return (*fields)[key == Key::Baud ? 0 : key == Key::Stop ? 1 : 2];
    }
    return valueAfter(reply, s.reply, d.completion);
}

// Gives 0 for a code the module's table lacks; no table lists 0 as a speed, so it can't be
// mistaken for a result.
int speedOfCode(const Dialect &d, const QByteArray &code) {
    for (const SpeedCode &c : d.speedCodes) {
        if (code == c.code)
            return c.bitsPerSecond;
    }
    return 0;
}

// Null means the module doesn't have this speed. refusal() and parse() both ask here, so a speed
// that can't be set is not accepted from a reply either.
const char *codeOfSpeed(const Dialect &d, int bitsPerSecond) {
    for (const SpeedCode &c : d.speedCodes) {
        if (c.bitsPerSecond == bitsPerSecond)
            return c.code;
    }
    return nullptr;
}

// The value's code as a set command carries it, or none when the module has no such value.
std::optional<QByteArray> codeOf(const Dialect &d, Key key, const ControlValue &v) {
    switch (key) {
    case Key::Name:
        return v.text;
    case Key::Pin:
        // Firmware that quotes the PIN gets "1234" with the quotes as part of the value; parse()
        // takes them off again when reading.
        return d.pinQuoted ? '"' + v.text + '"' : v.text;
    case Key::Role:
        if (v.index < 0 || v.index > 1 || !d.roleCodes[static_cast<size_t>(v.index)])
            return std::nullopt;
        return QByteArray(d.roleCodes[static_cast<size_t>(v.index)]);
    case Key::Baud:
        // Goes from list index to bit/s to the module's own code: the entry for 9600 becomes "0"
        // on an HM-10, "4" on a linvor and "9600" on an HC-05.
        if (const char *code = codeOfSpeed(d, rateOfIndex(v.index)))
            return QByteArray(code);
        return std::nullopt;
    case Key::Parity:
        if (v.index < 0 || v.index > 2 || !d.parityCodes[static_cast<size_t>(v.index)])
            return std::nullopt;
        return QByteArray(d.parityCodes[static_cast<size_t>(v.index)]);
    case Key::Stop:
        if (v.index < 0 || v.index > 1)
            return std::nullopt;
        // The list position is itself the code: 0 is one stop bit and 1 is two.
        return QByteArray::number(v.index);
    default:
        return std::nullopt;
    }
}

// The RS-232 adapter's set command, as the window has always sent it.
} // namespace

// ---- Dialect -------------------------------------------------------------------------------------------

bool Dialect::readable(Key key) const {
    // Absent and Hidden settings are neither readable nor writable; whyNot() has different words
    // for the two.
    return access(key) == Access::ReadOnly || access(key) == Access::ReadWrite;
}

bool Dialect::writable(Key key) const {
    return access(key) == Access::WriteOnly || access(key) == Access::ReadWrite;
}

// Empty text means that nothing stands in the way. refusal() and parseFailure() pass the text on
// as their own answer, so each access that forbids the operation must give some text here.
QString Dialect::whyNot(Key key, bool write) const {
    switch (access(key)) {
    case Access::Absent:
        // Modules without a role are slaves.
        return QStringLiteral("this module has no ") + noun(key) +
               (key == Key::Role ? QStringLiteral(" (it is a slave only)") : QString());
    case Access::Hidden:
        return write ? QStringLiteral("not writable on this module")
                     : QStringLiteral("not readable from this module");
    case Access::WriteOnly:
        return write ? QString() : QStringLiteral("not readable from this module");
    case Access::ReadOnly:
        return write ? QStringLiteral("not writable on this module") : QString();
    case Access::ReadWrite:
        break;
    }
    return {};
}

// Fills in what is the same for every command of the module. The confirmation and the marks for
// secrets are left to the callers, as they depend on the setting.
ModuleCommand Dialect::frame(const QByteArray &text) const {
    ModuleCommand c;
    c.text = text;
    c.lineEnd = lineEnd;
    c.paced = paced;
    c.completion = completion;
    return c;
}

ModuleCommand Dialect::hello() const {
    ModuleCommand c = frame("AT");
    // Modules differ in how they greet: a JDY-31 says "+OK", and accepted() compares its first
    // line with exactly this text.
    c.confirm = helloReply;
    return c;
}

std::optional<ModuleCommand> Dialect::query(Key key) const {
    if (!readable(key))
        return std::nullopt;
    const Setting &s = settings[static_cast<size_t>(key)];
    // Outside the adapter, each readable setting needs a query text in its table entry. On a
    // JDY-31 or a clone that text equals the set text, and only the missing value makes it a
    // query.
    ModuleCommand c = frame(module == Module::Rs232 ? queryCommand(parameter(key)) : QByteArray(s.query));
    c.secretReply = key == Key::Pin;
    return c;
}

// Names the settings that a change of this one sends along: for an HC-05's speed, stop bits and
// parity. set() needs their values in its last argument and gives no command when one is missing.
QList<Key> Dialect::sharedWith(Key key) const {
    if (!sharesUart(*this, key))
        return {};
    QList<Key> others;
    for (Key k : {Key::Baud, Key::Stop, Key::Parity}) {
        if (k != key)
            others << k;
    }
    return others;
}

std::optional<ModuleCommand> Dialect::set(Key key, const ControlValue &v, const ParamValues &all) const {
    // The refusal check has to come first: the index of a speed, parity or stop-bit value is known
    // to be in range from here on, and the array lookups below rely on that.
    if (!writable(key) || !refusal(key, v).isEmpty())
        return std::nullopt;
    const Setting &s = settings[static_cast<size_t>(key)];
    ModuleCommand c;
    if (module == Module::Rs232) {
        const QByteArray command = setCommand(key, v);
        if (command.isEmpty())
            return std::nullopt;
        c = frame(command);
        c.confirm = "OK";
        // The secret starts after the keyword and the one character that follows it, so the count
        // is a position in the command text.
        if (key == Key::Pin)
            c.secretFrom = qstrlen(parameter(key).keyword) + 1;
    } else if (sharesUart(*this, key)) {
        // One command carries all three: the others as read or as they are to be.
        ParamValues values = all;
        // The new value is put into the copy last, so it wins over the old one read from the
        // module, and the caller's values stay as they were.
        values.set(key, v);
        std::optional<QByteArray> codes[3];
        const Key order[3] = {Key::Baud, Key::Stop, Key::Parity};
        for (int i = 0; i < 3; ++i) {
            // The command has a place for all three and no way to leave one out, so a neighbour
            // that is unknown or not acceptable stops it. The value being set was already checked
            // above.
            if (!values[order[i]] || (order[i] != key && !refusal(order[i], *values[order[i]]).isEmpty()))
                return std::nullopt;
            codes[i] = codeOf(*this, order[i], *values[order[i]]);
        }
        // All three codes exist here, since refusal() has passed each value. 9600 bit/s, one stop
        // bit and no parity give "AT+UART=9600,0,0".
        c = frame(QByteArray(s.set) + *codes[0] + ',' + *codes[1] + ',' + *codes[2]);
        c.confirm = s.confirm;
    } else {
        const std::optional<QByteArray> coded = codeOf(*this, key, v);
        if (!coded)
            return std::nullopt;
        const QByteArray &code = *coded;
        c = frame(QByteArray(s.set) + code);
        // The expected answer takes one of three forms. A linvor answers parity with fixed words
        // and speed in bit/s, so "AT+BAUD4" expects "OK9600". Elsewhere it is the confirm text,
        // followed by the code where the module repeats it: "AT+BAUD0" on an HM-10 expects
        // "OK+Set:0".
        if (key == Key::Parity && parityConfirm[static_cast<size_t>(v.index)])
            c.confirm = parityConfirm[static_cast<size_t>(v.index)];
        else if (key == Key::Baud && firmware == Firmware::Hc06Linvor)
            c.confirm = QByteArray(s.confirm) + QByteArray::number(rateOfIndex(v.index));
        else
            c.confirm = QByteArray(s.confirm) + (s.repeats ? code : QByteArray());
        // The set text's length is where the PIN begins, so the opening quote, where there is one,
        // counts as part of the secret.
        if (key == Key::Pin)
            c.secretFrom = qstrlen(s.set);
    }
    // Applies to setting a PIN as well as reading it, because some modules repeat it: an HM-10
    // confirms with "OK+Set:" and the PIN.
    c.secretReply = key == Key::Pin;
    return c;
}

std::optional<ControlValue> Dialect::parse(Key key, const QByteArray &reply) const {
    if (!readable(key))
        return std::nullopt;
    if (module == Module::Rs232) {
        const Parameter &p = parameter(key);
        // The rule starts from a default value, so what it can't find shows as the default. For a
        // list that is a negative index and means the reply was not understood; a text is returned
        // as it came.
        const ControlValue v = applyRule(p.rule, rs232Reply(reply, queryCommand(p)), ControlValue{});
        if (p.control == ControlKind::List && v.index < 0)
            return std::nullopt;
        return v;
    }
    const std::optional<QByteArray> raw = rawValue(*this, key, reply);
    if (!raw)
        return std::nullopt;
    switch (key) {
    case Key::Name:
        return textValue(*raw);
    case Key::Pin: {
        QByteArray pin = *raw;
        // Both quotes must be there, and the length test keeps a lone quote from counting as both.
        // A PIN without quotes passes unchanged, so firmware of either kind can be read.
        if (pin.size() >= 2 && pin.startsWith('"') && pin.endsWith('"'))
            pin = pin.mid(1, pin.size() - 2);
        return textValue(pin);
    }
    case Key::Address: {
        // An address that can't be brought into the usual form counts as no value, so the user
        // gets parseFailure()'s message and not a garbled address.
        const QByteArray address = canonicalAddress(*raw);
        if (address.isEmpty())
            return std::nullopt;
        return textValue(address);
    }
    case Key::Role:
        if (const int i = indexOfCode(roleCodes, *raw); i >= 0)
            return listPosition(i);
        return std::nullopt;
    case Key::Baud: {
        // The AT+UART reply carries the speed in bit/s, the others a code. The digit test is
        // needed because toInt() also takes signs and surrounding blanks; a number too large for
        // an int gives 0.
        const int rate =
            sharesUart(*this, key) ? (allDigits(*raw) ? raw->toInt() : 0) : speedOfCode(*this, *raw);
        const int i = rateIndex(rate);
        // The speed must be both in the common list, to have an index, and in this module's table,
        // so that a value read can also be written back.
        if (i < 0 || !codeOfSpeed(*this, rate))
            return std::nullopt;
        return listPosition(i);
    }
    case Key::Parity:
        if (const int i = indexOfCode(parityCodes, *raw); i >= 0)
            return listPosition(i);
        return std::nullopt;
    case Key::Stop:
        if (*raw == "0" || *raw == "1")
            return listPosition(raw->toInt());
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Gives empty text when the reply can be read, so it may be called without trying parse() first.
// Otherwise it tells an unknown value from a reply with no value in it.
QString Dialect::parseFailure(Key key, const QByteArray &reply) const {
    if (!readable(key))
        return whyNot(key, false);
    if (parse(key, reply))
        return {};
    // The adapter's settings have no reply prefix, so no raw value can be picked out and its
    // failures get the general message at the end.
    const std::optional<QByteArray> raw =
        module == Module::Rs232 ? std::nullopt : rawValue(*this, key, reply);
    // A raw value that is present but didn't parse is one the module really uses and the role list
    // lacks, so it is quoted as it came.
    if (raw && key == Key::Role) {
        const QString extra = (firmware == Firmware::Hc05V2 || firmware == Firmware::Hc05V3) && *raw == "2"
                                  ? QStringLiteral(" (slave-loop)")
                                  : QString();
        return QStringLiteral("the module's role ") + escapedBytes(*raw) + extra +
               QStringLiteral(" is not one of Quillor's roles");
    }
    if (raw && key == Key::Baud) {
        // An HC-05 at 1200 gives "+UART:1200,0,0", and the message names 1200 bit/s. A JDY-31
        // answering "+BAUD=9" has no entry for that code, so the rate is 0 and the message names
        // the code instead.
        const int rate = sharesUart(*this, key) ? raw->toInt() : speedOfCode(*this, *raw);
        if (rate > 0)
            return QStringLiteral("the module's speed ") + speedWords(rate) +
                   QStringLiteral(" is not one Quillor offers");
        return QStringLiteral("the module's speed code ") + escapedBytes(*raw) +
               QStringLiteral(" is not one Quillor knows");
    }
    return QStringLiteral("the reply \"") + escapedBytes(reply) + QStringLiteral("\" holds no ") + noun(key);
}

bool Dialect::accepted(const ModuleCommand &sent, const QByteArray &reply) const {
    switch (sent.completion) {
    case Completion::OkLine: {
        if (hasRefusal(reply))
            return false;
        const QList<QByteArray> lines = linesOf(reply);
        // With line ends the last line must be "OK" itself, so a value that ends in "OK" isn't
        // enough. Without them only the tail can be tested, and ERROR anywhere in the text counts
        // as a refusal.
        const bool ok = hasLineEnd(reply) ? !lines.isEmpty() && lines.last() == "OK"
                                          : reply.endsWith("OK") && !reply.contains("ERROR");
        // A plain "OK" or no expected text needs nothing more. Otherwise the repeated value must
        // be in the reply too: a clone told "AT+NAMEabc" must answer "+NAME=abc" before its "OK".
        return ok && (sent.confirm == "OK" || sent.confirm.isEmpty() || reply.contains(sent.confirm));
    }
    case Completion::AnyLine: {
        const QList<QByteArray> lines = linesOf(reply);
        // Only the first line counts and it must match whole, so an echo in front of "+OK" makes
        // the answer count as not accepted.
        return !lines.isEmpty() && lines.first() == sent.confirm;
    }
    case Completion::Quiet:
        // A quiet reply is compared whole, as it has no lines to pick from. The test for an empty
        // confirm keeps silence from passing as agreement when no answer was specified.
        return !sent.confirm.isEmpty() && reply == sent.confirm;
    }
    return false;
}

// Empty text means the value can be sent. set() and consequence() rely on this check, so a new
// kind of value needs its limits here before it is used there.
QString Dialect::refusal(Key key, const ControlValue &v) const {
    if (!writable(key))
        return whyNot(key, true);
    const QString subject = QString::fromLatin1(who);
    // The RS-232 adapter is sent what the window has always sent it; only a value with no command is refused.
    if (module == Module::Rs232)
        return setCommand(key, v).isEmpty() ? subject + QStringLiteral(" has no such ") + noun(key)
                                            : QString();
    switch (key) {
    case Key::Name:
        // A limit of 0 means that the dialect states none, and then neither length nor characters
        // are checked.
        if (nameMax == 0)
            return {};
        // An empty name would do more than fail: on a JDY-31 or a clone, "AT+NAME" without a name
        // is the query.
        if (v.text.isEmpty())
            return subject + QStringLiteral(" takes a name of at least 1 character");
        if (v.text.size() > nameMax)
            return subject + QStringLiteral(" takes a name of at most %1 characters").arg(nameMax);
        if (!printable(v.text))
            return subject + QStringLiteral(" takes a name of printable ASCII characters only");
        return {};
    case Key::Pin:
        // The length test also catches empty text, which allDigits() lets through.
        if (pinMax == 0 || (allDigits(v.text) && v.text.size() >= pinMin && v.text.size() <= pinMax))
            return {};
        if (pinMin == pinMax)
            return subject + QStringLiteral(" takes a PIN of exactly %1 digits").arg(pinMin);
        return subject + QStringLiteral(" takes a PIN of %1 to %2 digits").arg(pinMin).arg(pinMax);
    case Key::Role:
        if (v.index < 0 || v.index > 1)
            return subject + QStringLiteral(" has no such role");
        return {};
    case Key::Baud: {
        const int rate = rateOfIndex(v.index);
        if (rate == 0)
            return subject + QStringLiteral(" has no such speed");
        if (!codeOfSpeed(*this, rate)) {
            // The list is not sorted for each module, hence the search for both ends: an HM-10
            // asked for 460800 is said to have 1200 to 230400. Any dialect with a writable speed
            // needs at least one speed code, or there would be no element to read.
            const QList<int> all = speeds();
            return subject + QStringLiteral(" has no speed ") + speedWords(rate) +
                   QStringLiteral(" (it has %1 to %2)")
                       .arg(*std::min_element(all.begin(), all.end()))
                       .arg(*std::max_element(all.begin(), all.end()));
        }
        return {};
    }
    case Key::Parity:
        if (v.index < 0 || v.index > 2)
            return subject + QStringLiteral(" has no such parity");
        return {};
    case Key::Stop:
        if (v.index < 0 || v.index > 1)
            return subject + QStringLiteral(" has no such number of stop bits");
        return {};
    default:
        return {};
    }
}

QList<int> Dialect::speeds() const {
    QList<int> out;
    for (const SpeedCode &c : speedCodes)
        out << c.bitsPerSecond;
    return out;
}

// Describes what follows from a change that can be made, so a refused value gets no text. It sends
// nothing and is meant to be asked with the same value as set().
QString Dialect::consequence(Key key, const ControlValue &v) const {
    if (module == Module::Rs232 || !writable(key) || !refusal(key, v).isEmpty())
        return {};
    const bool serial = key == Key::Baud || key == Key::Parity || key == Key::Stop;
    if (serial && speedChange == SpeedChange::DataModeOnly)
        return QStringLiteral("the new setting applies to data mode only; in AT mode the module still "
                              "answers at ") +
               speedWords(atSpeed);
    if (serial && speedChange == SpeedChange::AfterRestart)
        return QStringLiteral(
            "the new setting applies only after the module is powered off and on (or restarted "
            "by AT+RESET); until then it answers as before");
    if (serial && speedChange == SpeedChange::AtOnce) {
        if (key == Key::Baud)
            return QStringLiteral("the module answers only at ") + speedWords(rateOfIndex(v.index)) +
                   QStringLiteral(" from now on");
        if (key == Key::Parity)
            return QStringLiteral("the module answers only with parity ") +
                   QString::fromLatin1(QByteArray("NONE ODD EVEN").split(' ')[v.index]) +
                   QStringLiteral(" from now on");
        // The index is one less than the number of stop bits: 0 gives "1 stop bit" and 1 gives "2
        // stop bits".
        return QStringLiteral("the module answers only with %1 stop bit%2 from now on")
            .arg(v.index + 1)
            .arg(v.index == 0 ? QString() : QStringLiteral("s"));
    }
    // Index 0 is the role sent as "1" to an HM-10. The clone has the same codes but gets no such
    // text, since the test is on the firmware and not on the module.
    if (key == Key::Role && firmware == Firmware::Hm10 && v.index == 0)
        return QStringLiteral(
            "in the central (MASTER) role the module connects on its own to the last peripheral "
            "after a restart and then passes every byte over the air: AT commands no longer "
            "reach it until that link drops");
    return {};
}

// ---- Families ------------------------------------------------------------------------------------------

const Dialect &dialectOf(Firmware firmware) {
    // The reference stays valid for the rest of the program, as the table is a function's static
    // object. The firmware must be one of the table's eight entries, for the index is not checked.
    return dialects()[static_cast<size_t>(firmware)];
}

Module moduleOf(Firmware firmware) {
    return dialectOf(firmware).module;
}

// Used when only the module family is known. Three families have a choice of firmware: HC-05
// starts as 3.0, HC-06 as linvor and HM-10 as the genuine module rather than the clone.
const Dialect &defaultDialect(Module module) {
    switch (module) {
    case Module::Rs232:
        return dialectOf(Firmware::Rs232);
    case Module::Hc05:
        return dialectOf(Firmware::Hc05V3);
    case Module::Hc06:
        return dialectOf(Firmware::Hc06Linvor);
    case Module::Jdy31:
        return dialectOf(Firmware::Jdy31);
    case Module::Hm10:
        return dialectOf(Firmware::Hm10);
    }
    return dialectOf(Firmware::Rs232);
}

namespace {

// For modules that take a command without a line end. Their reply has none either, so only the
// silence after it shows that it is whole.
ModuleCommand quietProbe(const QByteArray &text) {
    ModuleCommand c;
    c.text = text;
    c.completion = Completion::Quiet;
    return c;
}

ModuleCommand endedProbe(const QByteArray &text, Completion completion = Completion::OkLine) {
    ModuleCommand c;
    c.text = text;
    c.lineEnd = kCrLf;
    c.completion = completion;
    return c;
}

// A bare line end: what an unended probe left in a line-ended module's buffer goes with it.
ModuleCommand clearProbe() {
    // The module may complain about the leftover text or say nothing at all. Neither tells
    // anything about its kind, so the answer is marked to be ignored.
    ModuleCommand c = endedProbe({}, Completion::Quiet);
    c.answerIgnored = true;
    return c;
}

bool linvorVersion(const QByteArray &reply) {
    // Compares from the very start of the reply, because a quiet reply is a single piece without
    // lines; one of the spellings comes without the leading "OK".
    return reply.startsWith("OKlinvor") || reply.startsWith("OKhc01") || reply.startsWith("hc01");
}

bool cloneVersion(const QByteArray &reply) {
    return hasLineStarting(reply, "+VERSION=MLT-BT05") || hasLineStarting(reply, "+VERSION=CC41");
}

} // namespace

QList<ModuleCommand> versionQueries(Module module) {
    switch (module) {
    case Module::Rs232:
        return {};
    case Module::Hc05:
        return {endedProbe("AT+VERSION?")};
    case Module::Hc06:
        // The bare line end has to stand between the two queries. A module that waits for line
        // ends still holds the first one, and would otherwise read "AT+VERSIONAT+VERSION?" as one
        // unknown command.
        return {quietProbe("AT+VERSION"), clearProbe(), endedProbe("AT+VERSION?")};
    case Module::Jdy31:
        return {endedProbe("AT+VERSION", Completion::AnyLine)};
    case Module::Hm10:
        return {quietProbe("AT+VERR?"), clearProbe(), endedProbe("AT+VERSION")};
    }
    return {};
}

// Reads one reply at a time and gives nothing when it fits no firmware of this family, so with
// several queries each reply can be tried in turn. The adapter has one firmware, and its reply
// isn't looked at.
std::optional<Firmware> firmwareFromVersion(Module module, const QByteArray &reply) {
    switch (module) {
    case Module::Rs232:
        return Firmware::Rs232;
    case Module::Hc05:
        // An HC-06 with HC-05 syntax reads as 3.0 here; only its ERROR to AT+ROLE? tells it apart.
        if (hasLineStarting(reply, "+VERSION:2."))
            return Firmware::Hc05V2;
        // This prefix also fits version 2, so the narrower test has to stay in front of it.
        if (hasLineStarting(reply, "+VERSION:"))
            return Firmware::Hc05V3;
        return std::nullopt;
    case Module::Hc06:
        if (linvorVersion(reply))
            return Firmware::Hc06Linvor;
        if (hasLineStarting(reply, "+VERSION:"))
            return Firmware::Hc06Hc05Syntax;
        return std::nullopt;
    case Module::Jdy31:
        if (hasLineStarting(reply, "+VERSION=JDY-31"))
            return Firmware::Jdy31;
        return std::nullopt;
    case Module::Hm10:
        if (reply.startsWith("HMSoft"))
            return Firmware::Hm10;
        if (cloneVersion(reply))
            return Firmware::Hm10Clone;
        return std::nullopt;
    }
    return std::nullopt;
}

QByteArray firmwareText(const QByteArray &reply) {
    for (QByteArray line : linesOf(reply)) {
        // Passes over the closing "OK" and an echo of the command; the first line left is the one
        // shown.
        if (line == "OK" || line.startsWith("AT"))
            continue;
        if (line.startsWith("+VERSION")) {
            // Removes one character more than the word, since the separator is ":" on some modules
            // and "=" on others: "+VERSION=JDY-31" gives "JDY-31".
            line.remove(0, qstrlen("+VERSION") + 1);
            // In a joined reply the closing "OK" sticks to the version, so "+VERSION:2.0OK" must
            // become "2.0". With line ends it was a line of its own.
            if (!hasLineEnd(reply) && line.endsWith("OK"))
                line.chop(2);
        } else if (line.startsWith("OK") && line.size() > 2) {
            // A linvor puts "OK" in front of its version: "OKlinvor" becomes "linvor".
            line.remove(0, 2);
        }
        return line;
    }
    return {};
}

// Brings the ways modules write an address to twelve upper-case hex digits in pairs with colons,
// or gives empty text for anything else, so two addresses can be compared as text.
QByteArray canonicalAddress(const QByteArray &text) {
    QByteArray hex;
    const QList<QByteArray> parts = text.trimmed().split(':');
    if (parts.size() == 3) {
        // HC-05's NAP:UAP:LAP, leading zeros dropped.
        const int widths[3] = {4, 2, 6};
        // Each part is padded on the left to its full width: "2:72:D2224" becomes 0002, 72 and
        // 0D2224, and in the end "00:02:72:0D:22:24". A part that is too long would shift the
        // digits after it, so it is refused.
        for (int i = 0; i < 3; ++i) {
            if (parts[i].isEmpty() || parts[i].size() > widths[i])
                return {};
            hex += parts[i].rightJustified(widths[i], '0');
        }
    } else if (parts.size() == 6) {
        for (const QByteArray &p : parts) {
            if (p.isEmpty() || p.size() > 2)
                return {};
            hex += p.rightJustified(2, '0');
        }
    } else if (parts.size() == 1) {
        // Without colons nothing shows where a zero was dropped, so nothing is padded and the text
        // must already have all twelve digits.
        hex = parts[0];
    }
    // The cast matters: isxdigit() is undefined for the negative values a signed char can have.
    const bool isHex = std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(uchar(c)); });
    // Any other number of parts leaves hex empty and ends here as well.
    if (hex.size() != 12 || !isHex)
        return {};
    hex = hex.toUpper();
    QByteArray out;
    for (int i = 0; i < 12; i += 2)
        out += (i ? ":" : "") + hex.mid(i, 2);
    return out;
}

// Makes a reply fit for a message on one line. The backslash is doubled so that a received
// backslash followed by "r" can't be taken for a carriage return; a zero byte shows as "\x00".
QString escapedBytes(const QByteArray &bytes) {
    QString out;
    for (char ch : bytes) {
        // Without the cast, a byte such as 0xD2 could be negative and would not come out as two
        // hex digits.
        const auto c = static_cast<uchar>(ch);
        if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (c >= 0x20 && c <= 0x7e)
            out += QChar::fromLatin1(ch);
        else
            out +=
                QStringLiteral("\\x") + QString::number(c, 16).rightJustified(2, QLatin1Char('0')).toUpper();
    }
    return out;
}

// The three speeds that usualSpeed() names come first, so a module left at its usual setting is
// found early. The rest complete the speeds the RS-232 adapter has.
QList<int> detectionSpeeds() {
    return {38400, 9600, 19200, 57600, 115200, 4800, 2400, 1200, 230400, 460800, 921600};
}

// ---- Detection -----------------------------------------------------------------------------------------

Detection::Detection() = default;

// Only looks at the current step and changes nothing, so asking twice gives the same command.
// answer() relies on that to learn what was sent.
std::optional<ModuleCommand> Detection::next() const {
    if (m_done)
        return std::nullopt;
    switch (m_step) {
    // The probes without a line end come first. If they get no answer, Clear removes what they
    // left behind and the line-ended probes begin.
    case Step::Quiet:
        return quietProbe("AT");
    case Step::QuietVersion:
        return quietProbe("AT+VERSION");
    case Step::QuietHm10:
        return quietProbe("AT+VERR?");
    case Step::Clear:
        return clearProbe();
    case Step::Hello:
        // Line-ended modules answer "OK" or "+OK", perhaps after an echo: the reply is whole when it goes
        // quiet.
        return endedProbe("AT", Completion::Quiet);
    case Step::Jdy31Version:
        return endedProbe("AT+VERSION", Completion::AnyLine);
    case Step::Version:
        return endedProbe("AT+VERSION?");
    case Step::Role:
        return endedProbe("AT+ROLE?");
    case Step::CloneVersion:
        return endedProbe("AT+VERSION");
    case Step::Auto:
        return endedProbe("AUTO=?");
    }
    return std::nullopt;
}

void Detection::go(Step step) {
    m_step = step;
}

// Ends the detection: next() gives nothing from here on and further answers are dropped. The
// verdict passed in is used only when no firmware was found.
void Detection::finish(std::optional<Firmware> firmware, const QString &verdict) {
    m_done = true;
    m_result = firmware;
    m_verdict =
        firmware ? QStringLiteral("found ") + QString::fromLatin1(dialectOf(*firmware).title) : verdict;
}

// Quotes the last entry of the transcript, so the command and its reply must have been added
// before this is called.
void Detection::junk(const QByteArray &reply) {
    finish(std::nullopt, QStringLiteral("not one of the modules Quillor knows: to \"") +
                             escapedBytes(m_transcript.last().first.bytes()) +
                             QStringLiteral("\" it answered \"") + escapedBytes(reply) + '"');
}

// Takes the reply to the command next() gave, with its line ends: most steps look for whole lines,
// and a joined "ATOK" holds no line "OK". A clone is found by way of the silent "AT", the bare
// line end, "AT" with "OK", then "AT+VERSION?" and "AT+VERSION".
void Detection::answer(const QByteArray &reply) {
    const std::optional<ModuleCommand> sent = next();
    if (!sent)
        return;
    m_transcript.append({*sent, reply});
    // Whatever came back is kept in the transcript, but the search goes on to the first line-ended
    // "AT" in any case.
    if (sent->answerIgnored) {
        go(Step::Hello);
        return;
    }
    switch (m_step) {
    case Step::Quiet:
        // The RS-232 adapter may echo the unended "AT" as it arrives; that is no answer.
        if (reply.isEmpty() || reply == "AT")
            go(Step::Clear);
        else if (reply == "OK")
            go(Step::QuietVersion);
        else
            junk(reply);
        break;
    case Step::QuietVersion:
        // Anything else, even silence, leads on to the HM-10's query, as both kinds answer the
        // unended "AT" with a plain "OK".
        if (linvorVersion(reply))
            finish(Firmware::Hc06Linvor, {});
        else
            go(Step::QuietHm10);
        break;
    case Step::QuietHm10:
        // The HM-10 is the last candidate among modules without line ends, so another answer ends
        // the search.
        if (reply.startsWith("HMSoft"))
            finish(Firmware::Hm10, {});
        else
            junk(reply);
        break;
    case Step::Clear:
        break;
    case Step::Hello:
        // The whole line is compared, so "+OK" is not mistaken for "OK", and an echoed "AT" on its
        // own line doesn't matter. An echo with nothing after it ends as an unknown module.
        if (hasLine(reply, "+OK")) {
            go(Step::Jdy31Version);
        } else if (hasLine(reply, "OK")) {
            go(Step::Version);
        } else if (reply.isEmpty()) {
            // Set only when the line-ended "AT" brought nothing, which keeps a speed without any
            // answer apart from one where something unknown spoke.
            m_silent = true;
            finish(std::nullopt, QStringLiteral("nothing answered at this speed"));
        } else {
            junk(reply);
        }
        break;
    case Step::Jdy31Version:
        if (hasLineStarting(reply, "+VERSION=JDY-31"))
            finish(Firmware::Jdy31, {});
        else
            junk(reply);
        break;
    // Version 2 settles it, and a later one still leaves two candidates for the role query. A
    // clone writes "+VERSION=" with an equals sign, so it fits neither test and goes on to its own
    // query.
    case Step::Version:
        if (hasLineStarting(reply, "+VERSION:2."))
            finish(Firmware::Hc05V2, {});
        else if (hasLineStarting(reply, "+VERSION:"))
            go(Step::Role);
        else
            go(Step::CloneVersion);
        break;
    // An HC-05 answers with its role, while an HC-06 that uses the HC-05 syntax refuses the
    // question; here the refusal is the evidence.
    case Step::Role:
        if (hasLineStarting(reply, "+ROLE:"))
            finish(Firmware::Hc05V3, {});
        else if (hasRefusal(reply))
            finish(Firmware::Hc06Hc05Syntax, {});
        else
            junk(reply);
        break;
    case Step::CloneVersion:
        // No match is not yet a failure, since the RS-232 adapter is still to be tried.
        if (cloneVersion(reply))
            finish(Firmware::Hm10Clone, {});
        else
            go(Step::Auto);
        break;
    case Step::Auto:
        // Asks for both the value's line and a separate "OK" line, since this is the last
        // candidate and nothing after it would correct a wrong match.
        if ((hasLineStarting(reply, "Enable") || hasLineStarting(reply, "Disable")) && hasLine(reply, "OK"))
            finish(Firmware::Rs232, {});
        else
            junk(reply);
        break;
    }
}

// Joins the replies in the order received, including the ignored one, with nothing between them.
QByteArray Detection::answers() const {
    QByteArray out;
    for (const auto &[command, reply] : m_transcript)
        out += reply;
    return out;
}

QString Detection::verdict() const {
    return m_verdict;
}

// For the HC-05 this is the speed its AT mode answers at, the same 38400 that its dialects hold as
// atSpeed, and not the speed set for data mode.
int usualSpeed(Module module) {
    switch (module) {
    case Module::Rs232:
        return 19200;
    case Module::Hc05:
        return 38400;
    case Module::Hc06:
    case Module::Jdy31:
    case Module::Hm10:
        break;
    }
    return 9600;
}
