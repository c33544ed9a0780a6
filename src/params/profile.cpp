/*
 * Converts parameter profiles between JSON and Profile, checking strictly on the way in. load()
 * reads a bounded amount of a file and passes it to fromJson(), which checks the format and
 * version and then has decode() turn each parameter's JSON value into a ControlValue. toJson()
 * goes the other way through encode(), which checks only list positions and yields null for one
 * out of range. save() therefore runs its own output through fromJson() before anything is
 * written. A refusal is thrown as ProfileError, so no half-filled profile reaches a caller.
 */
#include "profile.h"

#include "portstatus.h"
#include "profilefile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace {

const QString kFormat = QStringLiteral("quillor-profile");
// A word's place in these lists is the list position kept in ControlValue::index, so decode() and
// encode() must share them.
const QStringList kRoles = wordList(kRoleWords, true);
const QStringList kParities = wordList(kParityWords, true);
constexpr qint64 kMaxFileBytes = 64 * 1024; // far above any profile; a device or a huge file is refused

QString rateList() {
    QStringList rates;
    for (const char *rate : kSpeedRates)
        rates << QLatin1String(rate);
    return rates.join(QStringLiteral(", "));
}

// A whole number held by a JSON value, or nothing.
std::optional<int> wholeNumber(const QJsonValue &v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The limit keeps the cast below within the range of int: 19200 passes, while 1.5 and 3e9 give
    // nothing.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e9)
        return std::nullopt;
    return static_cast<int>(d);
}

// The adapter takes a name or PIN inside one command line: a control character would end it, and a byte
// beyond 7 bits would not read back the same.
QByteArray printableAscii(const QString &key, const QJsonValue &v) {
    if (!v.isString())
        throw ProfileError(key, QStringLiteral("must be a text"));
    const QString text = v.toString();
    // Counts UTF-16 units from 1 in the message: an é as the fourth character is reported as
    // U+00e9 at position 4. DEL (0x7f) is refused too.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 || c > 0x7e)
            throw ProfileError(
                key, QStringLiteral("holds a character outside printable 7-bit ASCII (U+%1 at position %2)")
                         .arg(static_cast<int>(c), 4, 16, QLatin1Char('0'))
                         .arg(i + 1));
    }
    // Loses nothing, as every character left is at most 0x7e.
    return text.toLatin1();
}

int wordIndex(const QString &key, const QJsonValue &v, const QStringList &words) {
    // The match is exact, including case, and a value that is not a string takes the same path as
    // an unknown word.
    const qsizetype i = v.isString() ? words.indexOf(v.toString()) : -1;
    if (i < 0)
        throw ProfileError(key, QStringLiteral("must be \"%1\"").arg(words.join(QStringLiteral("\", \""))));
    return static_cast<int>(i);
}

// Sets only the member that the parameter's rule uses; the others keep their defaults, which is
// why sameSetting() compares just one member.
ControlValue decode(Key key, const QString &name, const QJsonValue &v) {
    ControlValue out;
    switch (parameter(key).rule) {
    case Rule::Switch:
    case Rule::Flow:
        if (!v.isBool())
            throw ProfileError(name, QStringLiteral("must be true or false"));
        out.checked = v.toBool();
        break;
    case Rule::Text:
        out.text = printableAscii(name, v);
        break;
    case Rule::Role:
        out.index = wordIndex(name, v, kRoles);
        break;
    case Rule::Parity:
        out.index = wordIndex(name, v, kParities);
        break;
    case Rule::Speed: {
        const std::optional<int> rate = wholeNumber(v);
        // The table holds text, so the number is compared in decimal form: 19200 matches "19200".
        // Without a whole number the loop does not run. The refusal after it relies on a new
        // ControlValue having a negative index.
        for (size_t i = 0; rate && i < kSpeedRates.size(); ++i) {
            if (QByteArray::number(*rate) == kSpeedRates[i])
                out.index = static_cast<int>(i);
        }
        if (out.index < 0)
            throw ProfileError(name, QStringLiteral("must be one of the rates %1").arg(rateList()));
        break;
    }
    case Rule::StopBit: {
        const std::optional<int> bits = wholeNumber(v);
        // An empty optional differs from both 1 and 2, so this also refuses a value that is no
        // whole number, and the dereference below has something to read. A 2 is stored as position
        // 1.
        if (bits != 1 && bits != 2)
            throw ProfileError(name, QStringLiteral("must be 1 or 2"));
        out.index = *bits - 1;
        break;
    }
    }
    return out;
}

// The inverse of decode(). A list position out of range becomes JSON null, which decode() refuses
// and displayValue() words as "(none)".
QJsonValue encode(Key key, const ControlValue &v) {
    switch (parameter(key).rule) {
    case Rule::Switch:
    case Rule::Flow:
        return v.checked;
    case Rule::Text:
        return QString::fromLatin1(v.text);
    case Rule::Role:
        return v.index >= 0 && v.index < kRoles.size() ? QJsonValue(kRoles[v.index]) : QJsonValue();
    case Rule::Parity:
        return v.index >= 0 && v.index < kParities.size() ? QJsonValue(kParities[v.index]) : QJsonValue();
    case Rule::Speed:
        // The rate goes out as a JSON number, not as the table's text, because decode() takes only
        // numbers here.
        return v.index >= 0 && v.index < static_cast<int>(kSpeedRates.size())
                   ? QJsonValue(QByteArray(kSpeedRates[static_cast<size_t>(v.index)]).toInt())
                   : QJsonValue();
    case Rule::StopBit:
        return v.index == 0 || v.index == 1 ? QJsonValue(v.index + 1) : QJsonValue();
    }
    return {};
}

std::optional<Key> keyNamed(const QString &name) {
    for (const Parameter &p : kVocabulary) {
        // Compares with the lower-case key, so "baud" is found and "BAUD" is not.
        if (profileKey(p.key) == name)
            return p.key;
    }
    return std::nullopt;
}

} // namespace

// The base class gets one complete message, with the key in quotes in front when there is one; key
// and reason are also kept apart for callers that word it themselves. Passing both texts to a
// single arg() call keeps a "%2" inside a key from being replaced.
ProfileError::ProfileError(const QString &key, const QString &reason)
    : QuillorError((key.isEmpty() ? reason : QStringLiteral("\"%1\": %2").arg(key, reason)).toStdString()),
      m_key(key), m_reason(reason) {}

QString profileKey(Key key) {
    return QString::fromLatin1(parameter(key).keyword).toLower();
}

bool isWritable(Key key) {
    return key != Key::Address;
}

bool isSerialSetting(Key key) {
    return key == Key::Baud || key == Key::Parity || key == Key::Stop || key == Key::Flow;
}

bool sameSetting(Key key, const ControlValue &a, const ControlValue &b) {
    // The kind of control decides which member counts, so leftovers in the other members never
    // make two values differ.
    switch (parameter(key).control) {
    case ControlKind::Check:
        return a.checked == b.checked;
    case ControlKind::Edit:
        return a.text == b.text;
    case ControlKind::List:
        return a.index == b.index;
    }
    return false;
}

QString displayValue(Key key, const ControlValue &value, bool showSecret) {
    // Comes before any encoding, so an empty PIN shows the same four stars and does not reveal
    // that it is empty.
    if (key == Key::Pin && !showSecret)
        return QStringLiteral("****");
    // Goes through encode() so that the words shown are those of the file; the JSON type then
    // selects the text form.
    const QJsonValue v = encode(key, value);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble())
        return QString::number(v.toInt());
    if (v.isString())
        return v.toString();
    return QStringLiteral("(none)");
}

Profile Profile::fromJson(const QByteArray &json) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ProfileError({}, QStringLiteral("not valid JSON: %1 at offset %2")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset));
    if (!doc.isObject())
        throw ProfileError({}, QStringLiteral("not a JSON object"));
    const QJsonObject object = doc.object();

    // Format and version are settled before any other key, so a file from a newer version is
    // refused for its version and not for a key this one does not know.
    const QString format = QStringLiteral("format");
    if (!object.contains(format))
        throw ProfileError(format, QStringLiteral("missing; a profile says \"format\": \"%1\"").arg(kFormat));
    // Comparing whole JSON values refuses a wrong type and a wrong text in one test.
    if (object.value(format) != QJsonValue(kFormat))
        throw ProfileError(format, QStringLiteral("must be \"%1\"").arg(kFormat));
    const QString version = QStringLiteral("version");
    if (!object.contains(version))
        throw ProfileError(version, QStringLiteral("missing"));
    // 0, 1.5 and the text "1" are all refused here.
    const std::optional<int> v = wholeNumber(object.value(version));
    if (!v || *v < 1)
        throw ProfileError(version, QStringLiteral("must be a whole number from 1"));
    if (*v > kVersion)
        throw ProfileError(version,
                           QStringLiteral("%1 is newer than this tool reads (%2)").arg(*v).arg(kVersion));

    // Filled locally and returned only at the end; an exception on a later key discards what was
    // set before it.
    Profile profile;
    // QJsonObject iterates in sorted key order, so with several bad keys the one reported first
    // need not be the first in the file.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = it.key();
        if (name == format || name == version)
            continue;
        if (name == QLatin1String("module")) {
            const std::optional<Module> module = moduleFromId(it.value().toString());
            // toString() gives an empty text for a value of another type, so the type is tested as
            // well as the lookup's result.
            if (!it.value().isString() || !module)
                throw ProfileError(
                    name, QStringLiteral("must be one of: %1").arg(moduleIds().join(QStringLiteral(", "))));
            profile.setModule(*module);
            continue;
        }
        if (name == QLatin1String("firmware")) {
            // What a read printed comes back unchanged; the firmware is the module's own.
            if (!it.value().isString())
                throw ProfileError(name, QStringLiteral("must be a text"));
            profile.setFirmware(it.value().toString().toLatin1());
            continue;
        }
        const std::optional<Key> key = keyNamed(name);
        if (!key)
            throw ProfileError(name, QStringLiteral("unknown key"));
        // The address is checked for its type but not stored, so a profile loaded and saved again
        // no longer has it.
        if (!isWritable(*key)) {
            // What a read printed comes back unchanged; the address itself can't be written.
            if (!it.value().isString())
                throw ProfileError(name, QStringLiteral("must be a text"));
            continue;
        }
        profile.set(*key, decode(*key, name, it.value()));
    }
    return profile;
}

Profile Profile::load(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProfileError({}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Asks for one byte more than allowed: exactly 65536 bytes pass, and a longer file shows
    // itself by the extra byte without being read to its end.
    const QByteArray json = file.read(kMaxFileBytes + 1);
    // A failed read can return short or empty data, which would otherwise be reported as bad JSON.
    if (file.error() != QFileDevice::NoError)
        throw ProfileError({}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (json.size() > kMaxFileBytes)
        throw ProfileError({}, QStringLiteral("%1 is too large for a profile").arg(path));
    // Errors from here on name a key or an offset but not the path.
    return fromJson(json);
}

QByteArray Profile::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("format"), kFormat);
    object.insert(QStringLiteral("version"), kVersion);
    if (m_module)
        object.insert(QStringLiteral("module"), moduleId(*m_module));
    if (!m_firmware.isEmpty())
        object.insert(QStringLiteral("firmware"), QString::fromLatin1(m_firmware));
    // Only parameters with a value are written, so one left out stays as the adapter has it when
    // the profile is used later.
    for (Key key : keys())
        object.insert(profileKey(key), encode(key, value(key)));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void Profile::save(const QString &path) const {
    const QByteArray json = toJson();
    // Must run before the write, so that a refusal leaves the old file untouched. A list without a
    // selection, for instance, is encoded as null and refused here.
    fromJson(json); // what this tool writes, it must read back: the same rules refuse it now
    // A PIN in the profile, even an empty one, makes the file readable by its owner only.
    writeProfileFile(path, json, has(Key::Pin));
}

QList<Key> Profile::keys() const {
    QList<Key> out;
    // Walks the vocabulary instead of the value array, so the order does not depend on the numeric
    // values of Key.
    for (const Parameter &p : kVocabulary) {
        if (has(p.key))
            out << p.key;
    }
    return out;
}
