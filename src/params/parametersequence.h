#pragma once

#include "paramvalues.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The order and the commands of the parameter read and write, as data: what the session sends and when it
// pauses. Nothing here sends anything.

// The thirteen parameters in the order of a read.
QList<Key> everyKey();

// Whether a read of these keys pauses after this one's reply: after every one but the PIN's and the last.
bool readPausesAfter(Key key, const QList<Key> &keys);

// Why a parameter is not known after a read that could not get it: "not read from this adapter: no OK to
// PIN=?".
QString notReadReason(Key key);

// The serial setting's remembered value is the one this read value shows (speed, parity, stop bits, flow).
void remember(RememberedSettings &remembered, Key key, const ControlValue &value);

// Whether a serial setting (speed, parity, stop bits, flow control) that the targets hold differs from the
// remembered one.
bool serialSettingChanged(const ParamValues &targets, const RememberedSettings &remembered, Key key);

// The set command for a parameter's value: "AUTO=Y", "NAME=" and the field's 8-bit text, "ROLE=S" for any
// position but 0, "STOP=" and the position plus one. Empty for a speed outside the speed table, a parity
// outside NONE/ODD/EVEN, stop bits outside 1/2, and the address, which is never written.
QByteArray setCommand(Key key, const ControlValue &value);

// The order in which just some parameters are set, with nothing asked: the window's write order, but with
// the speed last, so that the other settings still reach the adapter at the speed both sides use now.
QList<Key> settingsOrder(const QList<Key> &keys);

// One thing a write does next.
struct WriteAction {
    enum class Kind {
        Step,      // a step of the write begins (number of total): for a progress display
        Send,      // send command, the set command of key
        Pause,     // the pause between commands
        Ask,       // ask whether the serial setting key may change; answer() gives the reply
        ClosePort, // the adapter was told a new speed: the port at the old speed is of no more use
        End,
    };
    Kind kind = Kind::End;
    Key key = Key::Auto;
    QByteArray command;
    int step = 0;
    int total = 0;
    QString consequence; // Ask: what the change does beyond the setting, in words; empty when nothing
};

// The window's write of target values: the switches, name, PIN and role that the targets hold, then each
// serial setting that differs from the remembered one and whose change is confirmed; a confirmed speed change
// closes the port, and the steps after it still run. A value the targets lack is never sent, and a list
// without a selection is no change: a write never blanks what no read, profile or user has filled.
//
// next() gives one action after the other; after an Ask, answer() tells the reply before the next call.
class WriteSequence {
public:
    WriteSequence(const ParamValues &targets, const RememberedSettings &remembered);
    WriteAction next();
    void answer(bool yes);
    int total() const { return m_total; } // the number of steps; 0: nothing known, nothing to send

private:
    enum class Stage { EveryTime, Serial, Done };
    WriteAction queue(WriteAction first);

    ParamValues m_targets;
    RememberedSettings m_remembered;
    int m_total = 0;
    int m_step = 0;
    Stage m_stage = Stage::EveryTime;
    qsizetype m_position = 0;
    QList<WriteAction> m_pending; // actions decided but not yet handed out
};
