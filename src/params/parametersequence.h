#pragma once

#include "paramhost.h"

#include <QList>

// Queries the thirteen parameters in order, each decoded into its control as soon as its reply is back, with
// a pause after every query but the PIN's and the last. A query that did not end on an "OK" line leaves its
// control as it was, but no longer known: a write leaves that parameter alone until a later read, the user or
// a profile fills it. The speed, parity, stop bits and flow control are then remembered as the controls show
// them. A read that the host stops sends nothing more, and the parameters not yet read become unknown too.
// Returns the parameters the read could not get, in the order of the read.
// Given fewer than everyKey(), it queries just those, in the same order, with a pause after every one but
// the PIN's and the last of them, and leaves the others as they are.
QList<Key> readParameters(ParamHost &host, RememberedSettings &remembered, const QList<Key> &keys);

// The thirteen parameters in the order of a read.
QList<Key> everyKey();

// Why a parameter is not known after a read that could not get it: "not read from this adapter: no OK to
// PIN=?".
QString notReadReason(Key key);

// Every value that only a read knew is known no more: the port opened again, maybe on another adapter. What
// the user or a profile gave stays known.
void forgetReadValues(ParamForm &form);

// Sends the switches, name, PIN and role that the form knows, then each known serial setting that differs
// from the remembered one and whose change the user confirms; a confirmed speed change closes the port, and
// the steps after it still run. A value the form does not know is never sent, and a list without a selection
// is no change: a write never blanks what no read, profile or user has filled. A write that the host stops
// sends nothing more. Returns the number of steps (0: nothing was known, nothing was sent).
int writeParameters(ParamHost &host, const RememberedSettings &remembered);

// Whether a known serial setting (speed, parity, stop bits, flow control) differs from the remembered one.
bool serialSettingChanged(const ParamForm &form, const RememberedSettings &remembered, Key key);

// The set command for the value a parameter's control holds: "AUTO=Y", "NAME=" and the field's 8-bit text,
// "ROLE=S" for any position but 0, "STOP=" and the position plus one. Empty for a speed outside the speed
// table, a parity outside NONE/ODD/EVEN, stop bits outside 1/2, and the address, which is never written.
QByteArray setCommand(const ParamForm &form, Key key);

// Sends the set commands of just the given parameters, each followed by a pause, in the order of the window's
// write but with the speed last. Nothing is confirmed and the port is left alone: the caller decided what may
// change and reconnects after a change of the adapter's serial settings. A host that stops it ends it.
void writeSettings(ParamHost &host, const QList<Key> &keys);
