#pragma once

#include "replyrules.h"
#include "vocabulary.h"

#include <QByteArray>

#include <array>

// The values a read fills and a write sends, one per parameter: the window's controls, or plain values.
//
// A value is known once a read, a profile or the user has filled it; until then it is only whatever the
// control happens to show, and a write leaves that parameter as the adapter has it.
class ParamForm {
public:
    virtual ~ParamForm() = default;
    virtual ControlValue value(Key key) const = 0;
    virtual void setValue(Key key, const ControlValue &value) = 0; // the value becomes known
    // The 8-bit form of a text value, as it goes onto the line.
    virtual QByteArray commandText(Key key) const = 0;
    virtual bool isKnown(Key key) const = 0;
};

// A form of plain values, for a front end without controls.
class FormValues : public ParamForm {
public:
    ControlValue value(Key key) const override { return m_values[index(key)]; }
    void setValue(Key key, const ControlValue &value) override {
        m_values[index(key)] = value;
        m_known[index(key)] = true;
    }
    QByteArray commandText(Key key) const override { return m_values[index(key)].text; }
    bool isKnown(Key key) const override { return m_known[index(key)]; }

    const std::array<ControlValue, 13> &values() const { return m_values; }
    void clear() { *this = FormValues(); }

private:
    static size_t index(Key key) { return static_cast<size_t>(key); }
    std::array<ControlValue, 13> m_values{};
    std::array<bool, 13> m_known{};
};
