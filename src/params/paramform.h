#pragma once

#include "replyrules.h"
#include "vocabulary.h"

#include <QByteArray>
#include <QString>

#include <array>

// How a form came to know the value one of its parameters shows.
enum class Known {
    No, // nothing filled it, or the latest read could not get it, or it was read before the port opened again
    Read,  // a read got it from the adapter on the port
    Given, // the user typed, ticked or picked it, or a profile filled it
};

// The values a read fills and a write sends, one per parameter: the window's controls, or plain values.
//
// A write sends only what is known. A value shown but not known is whatever the control happens to hold (what
// an earlier read found, maybe on another adapter), and a write leaves that parameter as the adapter has it.
class ParamForm {
public:
    virtual ~ParamForm() = default;
    virtual ControlValue value(Key key) const = 0;
    // The value is shown and known from now on, as how says.
    virtual void setValue(Key key, const ControlValue &value, Known how = Known::Given) = 0;
    // The 8-bit form of a text value, as it goes onto the line.
    virtual QByteArray commandText(Key key) const = 0;
    virtual Known known(Key key) const = 0;
    // The value stays as shown but is no longer known; why tells whoever looks at it.
    virtual void setUnknown(Key key, const QString &why) = 0;

    bool isKnown(Key key) const { return known(key) != Known::No; }
};

// A form of plain values, for a front end without controls.
class FormValues : public ParamForm {
public:
    ControlValue value(Key key) const override { return m_values[index(key)]; }
    void setValue(Key key, const ControlValue &value, Known how = Known::Given) override {
        m_values[index(key)] = value;
        m_known[index(key)] = how;
        m_why[index(key)].clear();
    }
    QByteArray commandText(Key key) const override { return m_values[index(key)].text; }
    Known known(Key key) const override { return m_known[index(key)]; }
    void setUnknown(Key key, const QString &why) override {
        m_known[index(key)] = Known::No;
        m_why[index(key)] = why;
    }
    QString whyUnknown(Key key) const { return m_why[index(key)]; }

    const std::array<ControlValue, 13> &values() const { return m_values; }
    void clear() { *this = FormValues(); }

private:
    static size_t index(Key key) { return static_cast<size_t>(key); }
    std::array<ControlValue, 13> m_values{};
    std::array<Known, 13> m_known{};
    std::array<QString, 13> m_why{};
};
