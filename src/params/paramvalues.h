#pragma once

#include "replyrules.h"
#include "vocabulary.h"

#include <QList>

#include <array>
#include <optional>

// Values for any of the thirteen parameters, by Key, each there or not: the values a write is to send, or
// what a front end shows. A parameter without a value is left as the adapter has it.
class ParamValues {
public:
    bool has(Key key) const { return m_values[index(key)].has_value(); }
    const std::optional<ControlValue> &operator[](Key key) const { return m_values[index(key)]; }
    ControlValue value(Key key) const { return m_values[index(key)].value_or(ControlValue{}); }
    void set(Key key, const ControlValue &value) { m_values[index(key)] = value; }
    void remove(Key key) { m_values[index(key)].reset(); }
    QList<Key> keys() const { // in the order of a read
        QList<Key> out;
        for (const Parameter &p : kVocabulary) {
            if (has(p.key))
                out << p.key;
        }
        return out;
    }

private:
    static size_t index(Key key) { return static_cast<size_t>(key); }
    std::array<std::optional<ControlValue>, 13> m_values;
};

// The adapter's serial settings as last read, as list positions and a tick; a write asks before changing any
// of them.
struct RememberedSettings {
    int speed = 0;
    int parity = 0;
    int stopBits = 0;
    bool flowControl = false;
};
