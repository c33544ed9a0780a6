/*
 * Constant tables tie each adapter parameter to its query word, decoding rule and control; small
 * helpers look a row up and build its query.
 */
#include "vocabulary.h"

// Rows must stand in the order of Key's enumerators, since parameter() indexes by the enumerator's
// value: Key::Baud is 9, and row 9 is BAUD.
const std::array<Parameter, 13> kVocabulary = {{
    {Key::Auto, "AUTO", Rule::Switch, ControlKind::Check},
    {Key::Detect, "DETECT", Rule::Switch, ControlKind::Check},
    {Key::Dip, "DIP", Rule::Switch, ControlKind::Check},
    {Key::Reconnect, "RECONNECT", Rule::Switch, ControlKind::Check},
    {Key::Discover, "DISCOVER", Rule::Switch, ControlKind::Check},
    {Key::Name, "NAME", Rule::Text, ControlKind::Edit},
    {Key::Address, "ADDRESS", Rule::Text, ControlKind::Edit},
    {Key::Pin, "PIN", Rule::Text, ControlKind::Edit},
    {Key::Role, "ROLE", Rule::Role, ControlKind::List},
    {Key::Baud, "BAUD", Rule::Speed, ControlKind::List},
    {Key::Parity, "PARITY", Rule::Parity, ControlKind::List},
    {Key::Stop, "STOP", Rule::StopBit, ControlKind::List},
    {Key::Flow, "FLOW", Rule::Flow, ControlKind::Check},
}};

// applyRule stores a rate's position here as the list index, so reordering changes what an index
// means.
const std::array<const char *, 11> kSpeedRates = {"1200",  "2400",   "4800",   "9600",   "19200", "38400",
                                                  "57600", "115200", "230400", "460800", "921600"};

const Parameter &parameter(Key key) {
    return kVocabulary[static_cast<size_t>(key)];
}

QByteArray queryCommand(const Parameter &p) {
    return QByteArray(p.keyword) + "=?";
}
