#pragma once

#include "errors.h"
#include "module.h"
#include "replyrules.h"
#include "vocabulary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// A profile key or the file as a whole was refused; nothing of the profile may be used then.
class ProfileError : public QuillorError {
public:
    ProfileError(const QString &key, const QString &reason);
    QString key() const { return m_key; } // the JSON key at fault; empty when the file as a whole is
    QString reason() const { return m_reason; }

private:
    QString m_key;
    QString m_reason;
};

// A parameter profile: values for any of the adapter's writable parameters, as the form's controls hold them
// (a tick, an 8-bit text, a list position). A parameter the profile lacks is left as the adapter has it.
//
// The file is a JSON object: {"format": "quillor-profile", "version": 1, "auto": true, "name": "CAB-17",
// "role": "slave", "baud": 19200, "parity": "none", "stop": 1, "flow": false, ...}; the keys are the
// parameters' keywords in lower case, and "module" names the module family it is for ("rs232", "hc05", ...).
// "address" and "firmware" are accepted and ignored on loading (the adapter's address
// can't be written) and written only by a read. Anything else is refused with the key at fault: an unknown
// key, a wrong type, a speed outside the speed table, a role or parity word outside the lower-case ones, a
// stop bit other than 1 or 2, a name or PIN with a character outside printable 7-bit ASCII, a missing or
// different "format", a missing version or one newer than this tool reads.
class Profile {
public:
    static constexpr int kVersion = 1;

    static Profile fromJson(const QByteArray &json); // throws ProfileError
    static Profile load(const QString &path);        // throws ProfileError (a file that can't be read too)
    QByteArray toJson() const;
    // Replaces the file as a whole, or leaves it as it was. A profile holding a PIN is readable by its owner
    // only from its creation on. Throws ProfileError for a value no profile may hold, QuillorError when the
    // file can't be written.
    void save(const QString &path) const;

    bool has(Key key) const { return m_values[index(key)].has_value(); }
    ControlValue value(Key key) const { return m_values[index(key)].value_or(ControlValue{}); }
    void set(Key key, const ControlValue &value) { m_values[index(key)] = value; }
    void remove(Key key) { m_values[index(key)].reset(); }
    QList<Key> keys() const; // in the order of a read

    // The module the profile is for ("module"), and the firmware a read found ("firmware", only shown).
    std::optional<Module> module() const { return m_module; }
    void setModule(Module module) { m_module = module; }
    QByteArray firmware() const { return m_firmware; }
    void setFirmware(const QByteArray &firmware) { m_firmware = firmware; }

private:
    std::optional<Module> m_module;
    QByteArray m_firmware;
    static size_t index(Key key) { return static_cast<size_t>(key); }
    std::array<std::optional<ControlValue>, 13> m_values;
};

// The JSON key of a parameter: its keyword in lower case.
QString profileKey(Key key);

// Whether a write may change the parameter (all but the address), and whether it is one of the adapter's
// serial settings, whose change the PC side must follow.
bool isWritable(Key key);
bool isSerialSetting(Key key);

// Whether two values of a parameter mean the same setting (only the part of ControlValue its control uses).
bool sameSetting(Key key, const ControlValue &a, const ControlValue &b);

// A value as a profile words it: "true", "CAB-17", "slave", "19200", "none", "1". The PIN always shows as
// "****" unless showSecret.
QString displayValue(Key key, const ControlValue &value, bool showSecret = false);
