#pragma once

#include "module.h"
#include "paramvalues.h"
#include "replyrules.h"
#include "vocabulary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <span>

// Each firmware variant of a module family, as Quillor tells them apart.
enum class Firmware { Rs232, Hc05V2, Hc05V3, Hc06Linvor, Hc06Hc05Syntax, Jdy31, Hm10, Hm10Clone };

// How commands and replies are delimited: by a line end, or by the line going quiet.
enum class Framing { LineEnd, Quiet };

// When a reply is whole. OkLine: at a line reading "OK" or "ERROR", or HC-05's "ERROR:(N)" (HC-05, the HM-10
// clones, the RS-232 adapter). AnyLine: at its first line (JDY-31). Quiet: when the line goes quiet after the
// first byte (linvor, HM-10); a quiet-framed module may take about a second before its first byte (linvor's
// window).
enum class Completion { OkLine, AnyLine, Quiet };

// When a new speed is taken: right after the reply (linvor, HC-06 with HC-05 syntax, the RS-232 adapter),
// only after a restart (HM-10, its clones, JDY-31), or for data mode only, while AT mode keeps its own
// (HC-05).
enum class SpeedChange { AtOnce, AfterRestart, DataModeOnly };

// Whether a module has a setting and what Quillor can do with it. Hidden: it has one, but no command reaches
// it (linvor's address).
enum class Access { Absent, Hidden, WriteOnly, ReadOnly, ReadWrite };

// One command as it goes onto the line.
struct ModuleCommand {
    QByteArray text;    // without the line end
    QByteArray lineEnd; // "\r\n", "" (quiet framing), or "\n\r" for the RS-232 adapter
    bool paced = false; // RS-232 adapter: one character per pacing interval; modules: one write
    Completion completion = Completion::OkLine;
    qsizetype secretFrom = -1; // the bytes of text from here on are a secret the log masks ("AT+PSWD=****")
    bool secretReply = false;  // the reply carries a secret (a PIN's query)
    QByteArray confirm;        // a set's reply that says it was taken ("OK", "OKsetname", "OK+Set:Quillor")
    // Sent only to clear what a module may hold: whatever it answers means nothing.
    bool answerIgnored = false;

    QByteArray bytes() const { return text + lineEnd; }
    bool operator==(const ModuleCommand &) const = default;
};

// How one setting is spoken by one firmware.
struct Setting {
    Access access = Access::Absent;
    const char *query = nullptr;   // the query's text
    const char *reply = nullptr;   // what stands before the value in the query's reply: "+NAME:"
    const char *set = nullptr;     // what stands before the value in a set: "AT+NAME="
    const char *confirm = nullptr; // a set's confirming reply, or what stands before the value it repeats
    bool repeats = false;          // the confirming reply repeats the value sent: "OK+Set:" then the value
};

// The code a module uses for a speed: AT+BAUD4 is 9600 bit/s.
struct SpeedCode {
    int bitsPerSecond;
    const char *code;
};

// How one firmware variant speaks: a table per variant, with the few helpers that read it.
struct Dialect {
    Module module;
    Firmware firmware;
    const char *title; // "HC-05 (firmware 2.0)"
    const char *who;   // "an HC-05", as a refusal names it
    Framing framing = Framing::LineEnd;
    Completion completion = Completion::OkLine;
    const char *lineEnd = "\r\n";
    bool paced = false;
    std::array<Setting, 13> settings = {}; // by Key
    int nameMax = 0;                       // the longest name it takes, in characters (0: no limit)
    int pinMin = 0;
    int pinMax = 0;                                 // 0: no limit
    bool pinQuoted = false;                         // AT+PSWD="1234"
    std::span<const SpeedCode> speedCodes = {};     // its own table's order
    std::array<const char *, 2> roleCodes = {};     // by Quillor's role index: MASTER, SLAVE
    std::array<const char *, 3> parityCodes = {};   // by Quillor's parity index: NONE, ODD, EVEN
    std::array<const char *, 3> parityConfirm = {}; // linvor's words for a parity taken: "OK None"
    SpeedChange speedChange = SpeedChange::AtOnce;
    // The speed AT mode answers at whatever the UART setting (HC-05: 38400); 0: its UART speed.
    int atSpeed = 0;
    const char *helloReply = "OK"; // what it answers to "AT"

    bool has(Key key) const { return access(key) != Access::Absent; }
    bool readable(Key key) const;
    bool writable(Key key) const;
    Access access(Key key) const { return settings[static_cast<size_t>(key)].access; }
    // Why a setting can't be read (write false) or written (write true), in words; empty when it can.
    QString whyNot(Key key, bool write) const;

    // The query of a setting; none when it is not readable.
    std::optional<ModuleCommand> query(Key key) const;
    // The command that writes v; none when the setting is not writable, when v is not one the module takes
    // (see refusal()) or when the command also carries settings that `all` doesn't know (see sharedWith()).
    std::optional<ModuleCommand> set(Key key, const ControlValue &v, const ParamValues &all) const;
    // The other settings a write of this one sends along: HC-05's speed, stop bits and parity are one
    // command.
    QList<Key> sharedWith(Key key) const;

    // The value in a query's reply (the lines as received, joined with or without their line ends); none when
    // the reply holds no value of the setting. The RS-232 adapter's replies go through applyRule().
    std::optional<ControlValue> parse(Key key, const QByteArray &reply) const;
    // Why parse() found no value, in words.
    QString parseFailure(Key key, const QByteArray &reply) const;
    // Whether the reply to a set command says the module took it.
    bool accepted(const ModuleCommand &sent, const QByteArray &reply) const;
    // Empty, or why the module can't take the value: "an HM-10 takes a PIN of exactly 6 digits".
    QString refusal(Key key, const ControlValue &v) const;

    QList<int> speeds() const;   // bit/s, in its own table's order
    ModuleCommand hello() const; // "AT", framed as the module wants

    // What writing a value will do beyond the setting, to ask about before writing; or empty.
    QString consequence(Key key, const ControlValue &v) const;
    bool speedAppliesAtOnce() const { return speedChange == SpeedChange::AtOnce; }
    int atModeSpeed() const { return atSpeed; }

    // A command's text framed as this module takes it: its line end, pacing and completion.
    ModuleCommand frame(const QByteArray &text) const;
};

const Dialect &dialectOf(Firmware firmware);
// The dialect of a module given by the user without detection, until its version says which firmware it is.
const Dialect &defaultDialect(Module module);
Module moduleOf(Firmware firmware);

// The queries that learn a module's firmware, to send in order until firmwareFromVersion() names one (a bare
// line end between a quiet and a line-ended one clears what a module may hold); none for the RS-232 adapter.
QList<ModuleCommand> versionQueries(Module module);
// The firmware a version reply names, for a module of that family.
std::optional<Firmware> firmwareFromVersion(Module module, const QByteArray &reply);
// The firmware's own words in a version reply: "2.0-20100601", "linvorV1.8", "HMSoft V540".
QByteArray firmwareText(const QByteArray &reply);

// A module's Bluetooth address as Quillor shows it: "98:D3:31:FD:5A:2C"; empty when the text is none.
QByteArray canonicalAddress(const QByteArray &text);
// Received bytes as readable text: printable ASCII as it is, "\r", "\n", "\\" and "\xNN" for the rest.
QString escapedBytes(const QByteArray &bytes);

// The PC-side speed a module usually answers at: an HC-05 in AT mode 38400, another module 9600 (its factory
// setting), the RS-232 adapter 19200.
int usualSpeed(Module module);

// The speeds to try when detecting, in order: an HC-05 in AT mode first.
QList<int> detectionSpeeds();

// Finds out, at one speed, which module answers, by queries that never change anything. Pure: the caller
// sends each command next() gives, waits for its reply and hands it to answer(): the bytes as received, line
// ends included (empty when nothing came).
class Detection {
public:
    Detection();
    std::optional<ModuleCommand> next() const; // none once done
    void answer(const QByteArray &reply);
    bool done() const { return m_done; }
    std::optional<Firmware> result() const { return m_result; }
    bool failed() const { return m_done && !m_result; }
    bool silent() const { return m_silent; } // nothing answered at this speed: try the next one
    QByteArray answers() const;              // every reply, joined in order
    QString verdict() const;                 // what was found, or why nothing was, in words

private:
    enum class Step {
        Quiet,
        QuietVersion,
        QuietHm10,
        Clear,
        Hello,
        Jdy31Version,
        Version,
        Role,
        CloneVersion,
        Auto
    };
    void go(Step step);
    void finish(std::optional<Firmware> firmware, const QString &verdict);
    void junk(const QByteArray &reply);

    Step m_step = Step::Quiet;
    bool m_done = false;
    bool m_silent = false;
    std::optional<Firmware> m_result;
    QList<std::pair<ModuleCommand, QByteArray>> m_transcript;
    QString m_verdict;
};
