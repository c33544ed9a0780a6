/*
 * Supplies PINs for units from one of three origins set by the factory functions. A source keeps
 * no cursor of its own: next() works out its place in a PIN file from the record rows passed in,
 * so rows that leave out a PIN already handed out make it hand out that line again. recorded()
 * goes the other way, from one row back to its PIN. Both build their answer through choice(),
 * which settles what the row will say.
 */
#include "pinsource.h"

#include <QFile>
#include <QRandomGenerator>

bool isValidPin(const QByteArray &pin) {
    if (pin.isEmpty() || pin.size() > 16)
        return false;
    for (const char c : pin) {
        // Space (0x20) is refused too. Bytes from 0x80 up fail either way: negative where char is
        // signed, above 0x7E where it is not.
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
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
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    PinSource s;
    s.m_kind = Kind::File;
    s.m_recordPins = recordPins;
    QList<QByteArray> lines = f.readAll().split('\n');
    // A file that ends in a line end splits into one extra empty piece, which is no line; an empty
    // file is left with no lines at all.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool any = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also takes the CR of CRLF files. Blank lines are kept in m_lines, so that index
        // + 1 stays the line number that "#N" records.
        QByteArray pin = lines[i].trimmed();
        // The line number only: the file's PINs never go to the log.
        if (!pin.isEmpty() && !isValidPin(pin)) {
            *error = QStringLiteral("%1: line %2 is not a PIN (1 to 16 printable ASCII characters)")
                         .arg(path)
                         .arg(i + 1);
            return std::nullopt;
        }
        any = any || !pin.isEmpty();
        s.m_lines << pin;
    }
    if (!any) {
        *error = QStringLiteral("%1 holds no PIN").arg(path);
        return std::nullopt;
    }
    return s;
}

// A line of 0 means the PIN has no place in a file; with recording off, its text is then empty.
PinChoice PinSource::choice(const QByteArray &pin, int line) const {
    if (pin.isEmpty())
        return {};
    if (m_recordPins)
        return {pin, QString::fromLatin1(pin)};
    return {pin, line > 0 ? QStringLiteral("#%1").arg(line) : QString()};
}

int PinSource::lastUsedLine(const QList<RecordRow> &rows) const {
    int last = 0;
    for (const RecordRow &r : rows) {
        if (r.pin.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const int n = r.pin.mid(1).toInt(&ok);
            if (ok)
                last = qMax(last, n);
        } else if (!r.pin.isEmpty()) {
            // A PIN kept in clear: the last line that holds it was used.
            const qsizetype i = m_lines.lastIndexOf(r.pin.toLatin1());
            if (i >= 0)
                last = qMax(last, static_cast<int>(i) + 1);
        }
    }
    return last;
}

std::optional<PinChoice> PinSource::next(const QList<RecordRow> &rows) const {
    switch (m_kind) {
    case Kind::Profile:
        return choice(m_pin, 0);
    case Kind::Random: {
        QByteArray pin;
        for (int i = 0; i < m_digits; ++i)
            pin += static_cast<char>('0' + QRandomGenerator::system()->bounded(10));
        return choice(pin, 0);
    }
    case Kind::File:
        for (int line = lastUsedLine(rows) + 1; line <= m_lines.size(); ++line) {
            if (!m_lines[line - 1].isEmpty())
                return choice(m_lines[line - 1], line);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// "#N" can be resolved only by a file source whose line N exists and is not blank. An empty row is
// known only for a profile, where the answer may hold an empty PIN, which is not the same as
// nullopt.
std::optional<PinChoice> PinSource::recorded(const RecordRow &row) const {
    if (row.pin.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const int n = row.pin.mid(1).toInt(&ok);
        if (m_kind != Kind::File || !ok || n < 1 || n > m_lines.size() || m_lines[n - 1].isEmpty())
            return std::nullopt;
        return choice(m_lines[n - 1], n);
    }
    // A PIN that is not in m_lines gives -1 + 1 = 0, which choice() takes as no line.
    if (!row.pin.isEmpty())
        return choice(row.pin.toLatin1(), static_cast<int>(m_lines.lastIndexOf(row.pin.toLatin1())) + 1);
    if (m_kind == Kind::Profile)
        return choice(m_pin, 0);
    return std::nullopt;
}
