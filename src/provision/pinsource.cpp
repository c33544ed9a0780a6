/*
 * Picks the PIN a unit gets, and later works out which PIN a record row stands for, from a PIN
 * file, a random draw or one fixed PIN. A factory sets the kind once; next(), recorded() and
 * left() branch on it and take the record's rows as arguments, so used PINs are not remembered
 * here. With a file, the copy read at the start stays in m_start and the file is read again later,
 * the two being compared by SHA-256 and by line. choice() builds the PIN together with the texts
 * for its row.
 */
#include "pinsource.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

bool isValidPin(const QByteArray &pin) {
    if (pin.isEmpty() || pin.size() > 16)
        return false;
    for (const char c : pin) {
        // A byte from 0x80 up fails whether char is signed or not: as a negative value in the
        // first test, or as a large one in the second. A space (0x20) fails too.
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

std::optional<PinFile> readPinFile(const QString &path, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    // readAll() returns what it got before a failure, so without this check a file cut short would
    // be hashed and used as if it were whole.
    if (f.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        *error = QStringLiteral("%1 is UTF-16 text (\"Unicode\" in Notepad); save it as UTF-8 or ANSI text")
                     .arg(path);
        return std::nullopt;
    }
    PinFile file;
    // Taken over the raw bytes, before anything is stripped: the same PINs saved with other line
    // ends give another SHA-256, though their lines compare equal.
    file.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // A byte order mark (Notepad, a spreadsheet's "CSV UTF-8") is no part of the first PIN.
    QList<QByteArray> lines = (bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes).split('\n');
    // A final line feed leaves one empty piece: two PINs, each with a line feed, split into three,
    // and dropping the last gives two lines. Further empty lines at the end stay and are counted.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QHash<QByteArray, int> lineOf;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        QByteArray pin = lines[i].trimmed(); // CR, spaces and tabs around it
        // Line numbers only: the file's PINs never go to the log.
        if (!pin.isEmpty() && !isValidPin(pin)) {
            *error = QStringLiteral("%1: line %2 is not a PIN (1 to 16 printable ASCII characters)")
                         .arg(path)
                         .arg(number);
            return std::nullopt;
        }
        if (pin.startsWith('#')) {
            *error = QStringLiteral("%1: line %2 begins with \"#\", which the record reads as a line number "
                                    "of the PIN file: a PIN may not begin so")
                         .arg(path)
                         .arg(number);
            return std::nullopt;
        }
        if (!pin.isEmpty() && lineOf.contains(pin)) {
            *error = QStringLiteral("%1: lines %2 and %3 hold the same PIN; each PIN is for one unit only")
                         .arg(path)
                         .arg(lineOf.value(pin))
                         .arg(number);
            return std::nullopt;
        }
        if (!pin.isEmpty())
            lineOf.insert(pin, number);
        // An empty line is kept as an empty entry, so that entry i is line i + 1 of the file;
        // skipping it would shift the "#N" of the lines after it.
        file.lines << pin;
    }
    if (lineOf.isEmpty()) {
        *error = QStringLiteral("%1 holds no PIN").arg(path);
        return std::nullopt;
    }
    return file;
}

PinSource PinSource::fromProfile(const QByteArray &pin, bool recordPins) {
    PinSource s;
    s.m_kind = Kind::Profile;
    s.m_pin = pin;
    s.m_recordPins = recordPins;
    return s;
}

PinSource PinSource::random(int digits, bool recordPins) {
    PinSource s;
    s.m_kind = Kind::Random;
    s.m_digits = digits;
    s.m_recordPins = recordPins;
    return s;
}

std::optional<PinSource> PinSource::fromFile(const QString &path, bool recordPins, QString *error) {
    std::optional<PinFile> start = readPinFile(path, error);
    if (!start)
        return std::nullopt;
    PinSource s;
    s.m_kind = Kind::File;
    s.m_recordPins = recordPins;
    s.m_path = path;
    s.m_start = *start;
    return s;
}

PinFile PinSource::file() const {
    QString why;
    std::optional<PinFile> f = readPinFile(m_path, &why);
    if (!f)
        throw RecordError(why);
    return *f;
}

PinChoice PinSource::choice(const QByteArray &pin, int line, const PinFile *file) const {
    if (pin.isEmpty())
        return {};
    PinChoice c{pin,
                m_recordPins ? QString::fromLatin1(pin)
                             : (line > 0 ? QStringLiteral("#%1").arg(line) : QString()),
                {}};
    if (file && line > 0)
        c.fileText =
            PinFileRef{QString::fromLatin1(file->sha256), line, static_cast<int>(file->lines.size())}.text();
    return c;
}

namespace {

// The line "#N" names; 0 for anything else.
int referencedLine(const QString &pin) {
    if (!pin.startsWith(QLatin1Char('#')))
        return 0;
    bool ok = false;
    const int n = pin.mid(1).toInt(&ok);
    // "#12" gives 12; "#", "#0", "#-3" and "#x" give 0, which callers read as no reference.
    return ok && n > 0 ? n : 0;
}

} // namespace

int PinSource::lastUsedLine(const QList<RecordRow> &rows, const PinFile &file) const {
    int last = 0;
    for (const RecordRow &r : rows) {
        if (const int n = referencedLine(r.pin)) {
            last = qMax(last, n);
        } else if (r.holdsPinInClear()) {
            // A PIN kept in clear: the line its row names, or (a row of an older record) the line that holds
            // it.
            if (const std::optional<PinFileRef> ref = PinFileRef::parse(r.pinFile))
                last = qMax(last, ref->line);
            else
                last = qMax(last, static_cast<int>(file.lines.lastIndexOf(r.pin.toLatin1())) + 1);
        }
    }
    return last;
}

const PinFile *PinSource::fileWithSha(const QString &sha256, const PinFile &now) const {
    if (sha256 == QString::fromLatin1(now.sha256))
        return &now;
    if (sha256 == QString::fromLatin1(m_start.sha256))
        return &m_start;
    return nullptr;
}

QList<int> PinSource::freeLines(const QList<RecordRow> &rows, const PinFile &now) const {
    // The PINs the record holds: in clear, or as a line of a file whose lines are known here. A line of
    // another file can't be known, and no PIN of it is taken for one.
    QSet<QByteArray> held;
    for (const RecordRow &r : rows) {
        if (r.holdsPinInClear()) {
            held.insert(r.pin.toLatin1());
        } else if (const int n = referencedLine(r.pin)) {
            const std::optional<PinFileRef> ref = PinFileRef::parse(r.pinFile);
            const PinFile *f = ref ? fileWithSha(ref->sha256, now) : nullptr;
            if (f && n <= f->lines.size())
                held.insert(f->lines[n - 1]);
        }
    }
    QList<int> free;
    for (int line = lastUsedLine(rows, now) + 1; line <= now.lines.size(); ++line) {
        const QByteArray &pin = now.lines[line - 1];
        if (!pin.isEmpty() && !held.contains(pin))
            free << line;
    }
    return free;
}

namespace {

// Why the PIN file now is not the one the run started with: the first of its lines that differs or is gone;
// empty when every line the run started with is still there as it was (PINs added at the end change none).
QString changedDuringRun(const PinFile &start, const PinFile &now) {
    if (start.sha256 == now.sha256)
        return {};
    // Another SHA-256 alone is no change: the lines are compared trimmed, so new line ends pass.
    // Only the lines of start are walked, so PINs added at the end pass as well.
    for (qsizetype i = 0; i < start.lines.size(); ++i) {
        if (i >= now.lines.size())
            return QStringLiteral("it ends before line %1").arg(i + 1);
        if (now.lines[i] != start.lines[i])
            return QStringLiteral("line %1 is not what it was").arg(i + 1);
    }
    return {};
}

} // namespace

// Nothing is reserved here: with a file, the same rows give the same line again, so the caller
// must add the unit's row before asking for the next unit.
std::optional<PinChoice> PinSource::next(const QList<RecordRow> &rows) const {
    switch (m_kind) {
    case Kind::Profile:
        return choice(m_pin, 0);
    case Kind::Random: {
        QSet<QByteArray> taken;
        for (const RecordRow &r : rows) {
            const QByteArray pin = r.pin.toLatin1();
            static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
            // Only PINs the draw below could produce are counted, so that the size of taken can be
            // set against the number of possible PINs, 10000 for four digits.
            if (pin.size() == m_digits && digits.match(r.pin).hasMatch())
                taken.insert(pin);
        }
        qint64 all = 1;
        for (int i = 0; i < m_digits; ++i)
            all *= 10;
        // Must come before the loop, which would never end once every possible PIN is taken.
        if (taken.size() >= all)
            return std::nullopt;
        QByteArray pin;
        do {
            // The PIN is built digit by digit, not from one number, so leading zeros stay: "0042"
            // is a four-digit PIN.
            pin.clear();
            for (int i = 0; i < m_digits; ++i)
                pin += static_cast<char>('0' + QRandomGenerator::system()->bounded(10));
        } while (taken.contains(pin));
        return choice(pin, 0);
    }
    case Kind::File: {
        const PinFile f = current();
        const QList<int> free = freeLines(rows, f);
        if (free.isEmpty())
            return std::nullopt;
        return choice(f.lines[free.first() - 1], free.first(), &f);
    }
    }
    return std::nullopt;
}

PinFile PinSource::current() const {
    const PinFile f = file();
    if (const QString why = changedDuringRun(m_start, f); !why.isEmpty() && !m_changesOk)
        throw RecordError(QStringLiteral("the PIN file changed during the run; nothing was sent (%1: %2; "
                                         "--pins-changed-ok goes on with it)")
                              .arg(m_path, why));
    return f;
}

std::optional<PinChoice> PinSource::atLine(const PinFile &f, int line) const {
    if (line < 1 || line > f.lines.size() || f.lines[line - 1].isEmpty())
        return std::nullopt;
    return choice(f.lines[line - 1], line, &f);
}

std::optional<int> PinSource::left(const QList<RecordRow> &rows) const {
    if (m_kind != Kind::File)
        return std::nullopt;
    return left(rows, file());
}

std::optional<int> PinSource::left(const QList<RecordRow> &rows, const PinFile &f) const {
    if (m_kind != Kind::File)
        return std::nullopt;
    return static_cast<int>(freeLines(rows, f).size());
}

std::optional<PinChoice> PinSource::recorded(const RecordRow &row) const {
    if (row.pin.startsWith(QLatin1Char('#'))) {
        // Line N of the file the row names, and of no other: a line of another file is another PIN.
        const std::optional<PinFileRef> ref = PinFileRef::parse(row.pinFile);
        const int n = referencedLine(row.pin);
        if (m_kind != Kind::File || !ref || ref->line != n)
            return std::nullopt;
        const PinFile now = file();
        const PinFile *f = fileWithSha(ref->sha256, now);
        if (!f || n > f->lines.size() || f->lines[n - 1].isEmpty())
            return std::nullopt;
        return choice(f->lines[n - 1], n, f);
    }
    if (!row.pin.isEmpty()) {
        const QByteArray pin = row.pin.toLatin1();
        if (m_kind != Kind::File)
            return choice(pin, 0);
        const PinFile f = file();
        // A PIN no longer in the file gives -1 + 1 = 0, and choice() then leaves the file text
        // empty.
        return choice(pin, static_cast<int>(f.lines.lastIndexOf(pin)) + 1, &f);
    }
    // A row without PIN text can be answered only for the profile's PIN, which is the same for
    // each unit; for the other kinds the row doesn't tell which PIN it was.
    if (m_kind == Kind::Profile)
        return choice(m_pin, 0);
    return std::nullopt;
}

QString PinSource::changedSince(const QList<RecordRow> &rows) const {
    if (m_kind != Kind::File)
        return {};
    // The file the record's latest PIN from a file came from.
    std::optional<PinFileRef> latest;
    QDateTime latestTime;
    for (const RecordRow &r : rows) {
        const std::optional<PinFileRef> ref = PinFileRef::parse(r.pinFile);
        const QDateTime time = QDateTime::fromString(r.time, Qt::ISODate);
        if (ref && (!latest || time >= latestTime)) { // of two at the same second, the later row
            latest = ref;
            latestTime = time;
        }
    }
    const PinFile f = file();
    if (!latest || latest->sha256 == QString::fromLatin1(f.sha256))
        return {};
    // What the record can show: a PIN it holds in clear no longer on its line, a line it names no longer
    // there.
    int first = 0;
    for (const RecordRow &r : rows) {
        const std::optional<PinFileRef> ref = PinFileRef::parse(r.pinFile);
        if (!ref || ref->sha256 != latest->sha256)
            continue;
        const bool gone = ref->line > f.lines.size();
        // gone is tested first and guards the index. A "#N" row can only show that its line is
        // gone, since it holds no PIN to compare.
        const bool changed = gone || (r.holdsPinInClear() && f.lines[ref->line - 1] != r.pin.toLatin1());
        if (changed && (first == 0 || ref->line < first))
            first = ref->line;
    }
    const QString onPurpose =
        QStringLiteral("; nothing was sent. Add --pins-changed-ok if it was changed on purpose");
    if (first > 0)
        return QStringLiteral(
                   "%1: line %2 is not what it was when the record's units got their PINs from the "
                   "file")
                   .arg(m_path)
                   .arg(first) +
               onPurpose;
    // Reached when no row shows a changed line, for example after PINs were added at the end:
    // unlike changedDuringRun(), this reports a differing SHA-256 even then.
    return QStringLiteral(
               "%1: its SHA-256 differs from the one the record holds (it had %2 lines, it has %3)")
               .arg(m_path)
               .arg(latest->lines)
               .arg(f.lines.size()) +
           onPurpose;
}
