#pragma once

// A simulated Bluetooth-to-RS-232 adapter on a raw pseudo-terminal.
//
// The tool under test opens devicePath() (or the COMn link made by linkAs()) exactly as it would open a real
// serial port. The simulator runs on its own thread, records every byte it receives with its arrival time,
// and speaks the adapter's command protocol with the thirteen parameters as state. It answers only while the
// PC-side speed set on the pseudo-terminal equals its own configured speed, as a real adapter at another
// speed answers nothing useful. It can also play a remote Bluetooth device and misbehave on demand.
//
// Plugged as one of the cheap AT modules instead (plug(Variant, ...)), it speaks that module's dialect with
// its framing: HC-05, HC-06 (linvor, or with HC-05 syntax), JDY-31, HM-10 (HMSoft, or a CC41-A/MLT-BT05
// clone). The pseudo-terminal carries the PC side's speed but not its parity (Linux ptys drop PARENB), so a
// module's parity is state only and never keeps it from hearing the PC.
//
// All public methods are thread-safe; those that send bytes queue them for the simulator's thread and return.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

struct RxByte {
    std::chrono::steady_clock::time_point at; // arrival time on the simulator's side
    char byte;
};

enum class Fault {
    None,       // normal replies
    Silent,     // no reply at all (no echo either)
    Late,       // the normal reply, sent lateMs after the command
    Error,      // "ERROR" instead of the normal reply
    Garbage,    // the value line carries NUL, 0x80-0xFF and control characters around the value
    LongLine,   // the value line is 1200 printable bytes long before its line end
    SplitBytes, // the normal reply, written one byte at a time with a short gap between bytes
    HangUp,     // the first half of the reply, then the device vanishes (as hangUp())
};

// The families of modules, and the firmware variants the simulator plays.
enum class Module { Rs232, Hc05, Hc06, Jdy31, Hm10 };
enum class Variant {
    Rs232,          // the rs232 adapter, the default
    Hc05V2,         // HC-05 firmware 2.0-20100601, in AT mode (KEY high at power-up)
    Hc05V3,         // HC-05 firmware 3.0-20170601, in AT mode
    Hc06Linvor,     // HC-06 linvorV1.8: no line end, a command is what arrives within its one-second window
    Hc06Hc05Syntax, // HC-06 3.0-20170609: HC-05 3.0's syntax and framing, no role
    Jdy31,          // JDY-31-V1.2: one reply line per command
    Hm10,           // HM-10 HMSoft V540: no line end, a command ends when the line goes quiet
    Hm10Clone,      // HM-10 clone MLT-BT05-V4.1 (CC41-A): line-ended, a value line then OK
};
Module moduleOf(Variant variant);
QByteArray variantLabel(Variant variant); // e.g. "HC-05 2.0", "HC-06 linvorV1.8", "HM-10 HMSoft V540"
// The short names: rs232, hc05 (2.0), hc05-3.0, hc06 (linvor), hc06-3.0, jdy31, hm10 (HMSoft), hm10-clone.
QByteArray variantName(Variant variant);
std::optional<Variant> variantNamed(const QByteArray &name);
QByteArray defaultAddress(Variant variant);  // the address a fresh module of the variant has by default
int defaultSpeed(Variant variant);           // its factory UART speed (HC-05: 9600, in data mode)
bool offersSpeed(Variant variant, int baud); // whether it can be set to this speed, of Quillor's list

class AdapterSim {
public:
    AdapterSim();  // opens the pseudo-terminal and starts the thread; throws std::runtime_error on failure
    ~AdapterSim(); // stops the thread, removes its own link (see linkAs()), closes everything

    AdapterSim(const AdapterSim &) = delete;
    AdapterSim &operator=(const AdapterSim &) = delete;

    QString devicePath() const; // the pseudo-terminal's device, e.g. /dev/pts/7

    // The port map link: <portMapDir>/COM<portNumber> -> devicePath(), the folder made when missing.
    // The simulator never replaces or removes an entry it did not make. When COM<portNumber> exists already
    // (a link, even one whose device is gone, or any other file) linkAs() leaves it as it is and returns
    // false, and linkError() names it and what it leads to. Linking again under another name removes the
    // link made before. At its end the simulator removes its link, but only while it still leads to
    // devicePath(): one put in its place meanwhile is someone else's.
    bool linkAs(const QString &portMapDir, int portNumber);
    // The same under the first number from `first` to `last` with no entry in portMapDir (the window offers
    // COM1 to COM22); that number, or 0 with linkError() set.
    int linkAsFirstFree(const QString &portMapDir, int first = 1, int last = 22);
    QString linkError() const; // why the last linkAs() or linkAsFirstFree() failed

    // The adapter's own serial speed; it starts at 19200 and follows a confirmed "BAUD=" command after its
    // reply. A module: the speed it hears the PC at now (an HC-05 in AT mode: 38400, whatever its UART
    // setting); setSpeed() gives a module this UART setting and, but for an HC-05 in AT mode, this speed now.
    void setSpeed(int baud);
    int speed() const;

    // The parameter state by keyword: AUTO DETECT DIP RECONNECT DISCOVER FLOW hold "Y"/"N"; NAME, ADDRESS and
    // PIN their text; ROLE "M"/"S"; BAUD the rate's digits; PARITY "N"/"O"/"E"; STOP "1"/"2".
    // A module has NAME, PIN, ADDRESS (as 98:D3:31:FD:5A:2C, whatever form it answers in), BAUD (its UART
    // setting, which an HM-10, a clone and a JDY-31 take only at their next restart, see speed()), and the
    // ROLE ("M", "S", an HC-05's slave-loop "L"), PARITY and STOP it has; a setting it lacks reads empty.
    QByteArray param(const QByteArray &keyword) const;
    void setParam(const QByteArray &keyword, const QByteArray &value);
    bool echo() const; // true until "ECHO=N"; a module never echoes

    // Every byte received from the PC side since the start or the last clearReceived().
    std::vector<RxByte> receivedBytes() const;
    QByteArray received() const;
    // The complete commands received, in order, without terminators. A module without line ends: each as
    // it arrived within its window, CR and LF included.
    QList<QByteArray> commands() const;
    QList<QByteArray> takeCommands(); // the same, forgetting them in the same step
    void clearReceived();

    // Misbehaviour: the fault applies to every command, or only to commands whose keyword (the text before
    // '=', or the whole command) equals onlyKeyword. A module's keyword is its command word after "AT+"
    // ("NAME" for AT+NAME?, AT+NAME=x and AT+NAMEx; "AT" for AT). Error makes a module answer its refusal
    // (HC-05 "ERROR:(0)", JDY-31 "+ERR", the others "ERROR"); Garbage and LongLine bend its first line.
    void setFault(Fault fault, const QByteArray &onlyKeyword = {});
    void clearFaults();
    void setLateMs(int ms); // for Fault::Late; default 500

    // When it answers a command while echoing. AtCr (the default): the reply stands on lines of its own,
    // after a CR LF. AtLf: the reply follows the echoed LF at once, as some adapters do before the tool's CR
    // arrives, so the echo and the reply reach the tool as one CR-ended line ("ECHO=N" LF "OK").
    enum class AnswerAt { Cr, Lf };
    void setAnswerAt(AnswerAt mode);
    // An adapter that answers "ECHO=N" with OK but goes on echoing, as some do.
    void setEchoStays(bool stays);

    // Once the command (as commands() shows it) has been answered, the parameter holds this value, as if it
    // had taken another, or another adapter were on the cable for "ADDRESS"; "ECHO" with "Y" turns the echo
    // back on, as an adapter that forgot its "ECHO=N". Once only.
    void changeAfter(const QByteArray &command, const QByteArray &keyword, const QByteArray &value);

    // Raw bytes to the PC side, queued in order behind anything already queued.
    void sendRaw(const QByteArray &bytes);

    // The remote side: "CONNECT : <peer>\r\n", data lines each followed by "\r\n", "DISCONNECT : <peer>\r\n".
    // linesPerSecond 0 sends as fast as the pseudo-terminal takes them. A module links without a notice on
    // its serial side: remoteConnect() and remoteDisconnect() only switch its data mode.
    static constexpr char kRemotePeer[] = "00:12:6F:AB:CD:EF"; // the remote device unless one is named
    void remoteConnect(const QByteArray &peer = kRemotePeer);
    void remoteLines(const QList<QByteArray> &lines, int linesPerSecond = 0);
    void remoteDisconnect(const QByteArray &peer = kRemotePeer);

    // Data mode, as harsh as a real adapter's. From a connect notice on (remoteConnect() or one of the faults
    // below) every byte the PC side sends goes "over the air" to the remote device: nothing is echoed,
    // answered or taken as a command (commands() does not show it), and a command half received is lost.
    // After remoteDisconnect() commands are taken again. overTheAir() holds every byte that went over the
    // air since the start (or the last clearReceived()).
    //
    // connectAfterOk(): the remote device connects ms after the "OK" to the next setting of this keyword
    // ("NAME": "NAME=CAB-17", never the query), or to the next command that reads exactly so ("NAME=?",
    // "AT"), or ms after that command when it gets no reply (a silent fault): its notice goes out then, and
    // every byte arriving from then on goes over the air. connectAtByte(): it connects right after the
    // count-th byte received from now, which is still heard as part of a command; the notice goes out at
    // once. Each happens once. These two are the rs232 adapter's only.
    void connectAfterOk(const QByteArray &keyword, int ms, const QByteArray &peer = kRemotePeer);
    void connectAtByte(qint64 count, const QByteArray &peer = kRemotePeer);
    bool dataMode() const;
    QByteArray overTheAir() const;

    // True once everything queued for the PC side has been written to the pseudo-terminal.
    bool outputIdle() const;
    bool waitOutputIdle(int timeoutMs) const;

    // The cable without an adapter. unplug() takes the adapter off: the pseudo-terminal stays open and what
    // the PC side sends still arrives in receivedBytes(), but nothing hears it (no echo, no reply, no entry
    // in commands()); the output still queued is dropped and nothing more goes out, remote side included.
    // plug() puts a fresh adapter on: the factory parameters with this address, echo on, this speed, no
    // faults, nothing half received. Plugging while one is on the cable puts a fresh one in its place.
    static constexpr char kFactoryAddress[] = "00:12:6F:00:AB:01"; // the first adapter's address
    void unplug();
    void plug(const QByteArray &address, int baud = 19200);
    // A fresh module of the variant: its factory settings, this address (empty: defaultAddress()) and this
    // UART speed (0: defaultSpeed()), no faults, nothing half received. An HC-05 comes in AT mode.
    void plug(Variant variant, const QByteArray &address = {}, int baud = 0);
    bool plugged() const; // true from the start
    Variant variant() const;
    Module module() const;

    // The module's power goes off and on: what it took for its next restart applies (an HM-10's, a clone's
    // and a JDY-31's speed), what was half received is lost; an HM-10 in the central role then links to its
    // last peripheral and is in data mode until remoteDisconnect(). AT+RESET does the same after its reply.
    // The rs232 adapter keeps its speed; an HC-05 comes up as its KEY pin says (see setKeyPin()).
    void powerCycle();
    // An HC-05's KEY (EN) pin: high (as plugged) it comes up in AT mode at the next power cycle, low in data
    // mode at its UART speed, where it takes no AT command and answers nothing.
    void setKeyPin(bool high);

    // A module without line ends: linvor takes what arrives within windowMs of a command's first byte; an
    // HM-10's command ends when the line has been quiet for quietMs, or windowMs after its first byte. The
    // real modules' are about 1000 and 100.
    void setQuietWindows(int windowMs, int quietMs);

    // The device vanishes: the pseudo-terminal is closed, so the PC side sees a hang-up. Final for this
    // object.
    void hangUp();
    bool hungUp() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sim
