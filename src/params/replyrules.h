#pragma once

#include "vocabulary.h"

#include <QByteArray>

// A control's value: a tick, a text or a list position (-1 for none), by the kind of control.
struct ControlValue {
    bool checked = false;
    QByteArray text;
    int index = -1;
    bool operator==(const ControlValue &) const = default;
};

// Decodes a reply into its control's new value, by the parameter's rule, from the control's current value.
// Switch: ticked when "Enable" stands anywhere. Text: the reply less its last two characters ("OK").
// Role: first character "M" is MASTER, any other SLAVE. Speed: the last rate of the speed table found
// anywhere. Parity: first character N, O or E. Stop bits: "Stop bit is One" is position 0, anything else 1.
// Flow: ticked when the first character is "Y". An empty reply leaves role, speed, parity, stop bits and flow
// as they were; a reply with no rate, or an unknown parity letter, leaves its list as it was.
ControlValue applyRule(Rule rule, const QByteArray &reply, const ControlValue &current);
