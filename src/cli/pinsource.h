#pragma once

#include "provisionrecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A PIN handed to a unit, and what its record row says of it.
struct PinChoice {
    QByteArray pin;     // empty: the unit's PIN is left as the adapter has it
    QString recordText; // the PIN in clear (--record-pins), "#N" for line N of the PIN file, or empty
};

// Where the units' PINs come from: a file of one PIN a line, used in order and never twice; the system's
// cryptographic random source; or the profile's PIN, the same for all (or none).
class PinSource {
public:
    static PinSource fromProfile(const QByteArray &pin, bool recordPins); // pin may be empty: none
    static PinSource random(int digits, bool recordPins);
    // Throws RecordError-like text through *error on a file that can't be read, has a bad line, or is empty.
    static std::optional<PinSource> fromFile(const QString &path, bool recordPins, QString *error);

    // The PIN for a unit the record does not hold yet: from a file, the line after the last one the record
    // shows used; nothing when the file has no unused PIN left.
    std::optional<PinChoice> next(const QList<RecordRow> &rows) const;
    // The PIN a unit's row stands for, when it can still be known (its row holds it in clear, or names a
    // line of this PIN file).
    std::optional<PinChoice> recorded(const RecordRow &row) const;

    bool fromFile() const { return m_kind == Kind::File; }

private:
    enum class Kind { Profile, Random, File };
    PinChoice choice(const QByteArray &pin, int line) const;
    int lastUsedLine(const QList<RecordRow> &rows) const;

    Kind m_kind = Kind::Profile;
    bool m_recordPins = false;
    QByteArray m_pin;          // the profile's
    int m_digits = 0;          // random
    QList<QByteArray> m_lines; // the file's, by line number less one; empty lines stay empty
};

// Whether a PIN is one the adapter takes: printable 7-bit ASCII, 1 to 16 characters.
bool isValidPin(const QByteArray &pin);
