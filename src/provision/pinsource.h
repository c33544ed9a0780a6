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
    QString fileText;   // the record's pinfile field for a PIN from the file (see PinFileRef), or empty
};

// A PIN file as it is now: its lines, trimmed (an empty line stays empty), and its SHA-256.
struct PinFile {
    QList<QByteArray> lines;
    QByteArray sha256; // hex, of the file's bytes as they are
};
// Reads and checks a PIN file: readable, every line empty or a PIN, no PIN twice, at least one PIN. A file
// saved by a Windows editor reads as its user meant it: a UTF-8 byte order mark at its start, CR line ends
// and spaces or tabs around a PIN are no part of any PIN. A line that begins with "#" is refused: the
// record's pin column reads "#N" as line N of the file, so such a PIN could be taken for a line. Sets *error,
// naming lines but never a PIN, when it is not.
std::optional<PinFile> readPinFile(const QString &path, QString *error);

// Where the units' PINs come from: a file of one PIN a line, used in order and never twice, read when a PIN
// is needed (under the record's lock, as the record is); the system's cryptographic random source, never a
// PIN the record holds; or the profile's PIN, the same for all (or none).
class PinSource {
public:
    static PinSource fromProfile(const QByteArray &pin, bool recordPins); // pin may be empty: none
    static PinSource random(int digits, bool recordPins);
    // Checks the file now (see readPinFile); sets *error and returns nothing when it fails.
    static std::optional<PinSource> fromFile(const QString &path, bool recordPins, QString *error);

    // A PIN file that changes during the run (a line not as it was when the run started, or gone) is
    // refused by next() unless this allows it. PINs added at the file's end are no change.
    void setChangesOk(bool ok) { m_changesOk = ok; }
    bool changesOk() const { return m_changesOk; }
    // The PIN file as the run found it (a file's only).
    const PinFile &startFile() const { return m_start; }

    // The PIN for a unit the record does not hold yet: from a file, the first line after the last one the
    // record shows used whose PIN no row holds (in clear, or as a line of a file this run has read); at
    // random, one no row holds. Nothing when no such PIN is left. Throws RecordError when the PIN file can't
    // be read, is no longer a PIN file, or changed since the run started (unless setChangesOk()).
    std::optional<PinChoice> next(const QList<RecordRow> &rows) const;
    // The PIN a unit's row stands for, when it can still be known: its row holds it in clear, or names a line
    // of the file with the SHA-256 the row gives (the PIN file as it is now or as the run found it). Throws
    // as next().
    std::optional<PinChoice> recorded(const RecordRow &row) const;
    // Why the PIN file is not the one the record's latest PIN from a file came from: the first line the
    // record shows changed, or else that its SHA-256 differs and its lines then and now; empty when it is the
    // same or the record knows of no file. Throws as next().
    QString changedSince(const QList<RecordRow> &rows) const;
    // How many PINs the file has left for new units (the lines after the last one the record shows used
    // that hold a PIN); nothing when the PINs are not from a file. Throws as next().
    std::optional<int> left(const QList<RecordRow> &rows) const;
    // The same against the file as read before (readPinFile), for a count shown often: the file is not read.
    std::optional<int> left(const QList<RecordRow> &rows, const PinFile &file) const;

    bool fromFile() const { return m_kind == Kind::File; }
    bool isRandom() const { return m_kind == Kind::Random; }

    // The PIN file as it is now, refused as next() refuses it when it changed during the run. Throws as
    // next().
    PinFile current() const;
    // The PIN on line (from 1) of that file as read by current(); nothing for an empty line or none.
    std::optional<PinChoice> atLine(const PinFile &file, int line) const;

private:
    enum class Kind { Profile, Random, File };
    PinFile file() const;
    PinChoice choice(const QByteArray &pin, int line, const PinFile *file = nullptr) const;
    int lastUsedLine(const QList<RecordRow> &rows, const PinFile &file) const;
    // The file of that SHA-256 among the one the run started with and now; null when it is neither.
    const PinFile *fileWithSha(const QString &sha256, const PinFile &now) const;
    // The lines of now that may go to new units, in order.
    QList<int> freeLines(const QList<RecordRow> &rows, const PinFile &now) const;

    Kind m_kind = Kind::Profile;
    bool m_recordPins = false;
    QByteArray m_pin; // the profile's
    int m_digits = 0; // random
    QString m_path;   // the PIN file
    PinFile m_start;  // the PIN file as the run found it
    bool m_changesOk = false;
};

// Whether a PIN is one the adapter takes: printable 7-bit ASCII, 1 to 16 characters.
bool isValidPin(const QByteArray &pin);
