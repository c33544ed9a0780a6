#pragma once

#include <QByteArray>
#include <QStringList>

#include <array>

// The adapter's parameters, each bound to one control of the form.
enum class Key { Auto, Detect, Dip, Reconnect, Discover, Name, Address, Pin, Role, Baud, Parity, Stop, Flow };

// How a reply to a parameter's query becomes the value of its control.
enum class Rule { Switch, Text, Role, Speed, Parity, StopBit, Flow };

// The kind of control a parameter is shown in.
enum class ControlKind { Check, Edit, List };

struct Parameter {
    Key key;
    const char *keyword; // "AUTO"; the query is keyword + "=?"
    Rule rule;
    ControlKind control;
};

// The thirteen parameters, in the order of a read.
extern const std::array<Parameter, 13> kVocabulary;

const Parameter &parameter(Key key);
QByteArray queryCommand(const Parameter &p);

// The adapter speeds by list position, 0 "1200" to 10 "921600".
extern const std::array<const char *, 11> kSpeedRates;

// The role list's words by position; a profile takes them in lower case.
inline constexpr std::array<const char *, 2> kRoleWords = {"MASTER", "SLAVE"};

// Words as a list, in their order; lower case when asked (a profile's and the command line's spelling).
template <size_t N> QStringList wordList(const std::array<const char *, N> &words, bool lower = false) {
    QStringList out;
    for (const char *w : words)
        out << (lower ? QString::fromLatin1(w).toLower() : QString::fromLatin1(w));
    return out;
}
