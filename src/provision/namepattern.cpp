/*
 * Splits a pattern such as "CAB-{n:03}" once into prefix, placeholder and suffix, then makes a
 * unit's name from a counter and reads the counter back out of a name. The way back runs through
 * format() again, so that a name is recognized only in the exact form this pattern gives it.
 */
#include "namepattern.h"

#include <QRegularExpression>

std::optional<NamePattern> NamePattern::parse(const QString &text, QString *error) {
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    static const QRegularExpression placeholder(QStringLiteral("\\{n(?::0([1-9]))?\\}"));
    QRegularExpressionMatch m = placeholder.match(text);
    if (!m.hasMatch())
        return fail(QStringLiteral("it needs one counter placeholder, {n} or {n:0W} such as {n:03}"));
    NamePattern p;
    p.m_prefix = text.left(m.capturedStart());
    p.m_suffix = text.mid(m.capturedEnd());
    p.m_placeholder = m.captured();
    p.m_width = m.captured(1).isEmpty() ? 0 : m.captured(1).toInt();
    // The match above took the first placeholder, so a second one shows here by its braces:
    // "A{n}B{n}" leaves "B{n}" in the suffix.
    for (const QChar c : p.m_prefix + p.m_suffix) {
        if (c == QLatin1Char('{') || c == QLatin1Char('}'))
            return fail(QStringLiteral("it may hold only one placeholder, {n} or {n:0W} such as {n:03}"));
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return fail(QStringLiteral("a name holds printable 7-bit ASCII characters only"));
    }
    return p;
}

QString NamePattern::format(qint64 counter) const {
    return m_prefix + QStringLiteral("%1").arg(counter, m_width, 10, QLatin1Char('0')) + m_suffix;
}

std::optional<qint64> NamePattern::counterOf(const QString &name) const {
    // The size test keeps prefix and suffix from sharing characters: with "A{n}A" the name "A"
    // passes both other tests.
    if (!name.startsWith(m_prefix) || !name.endsWith(m_suffix) ||
        name.size() <= m_prefix.size() + m_suffix.size())
        return std::nullopt;
    const QString digits = name.mid(m_prefix.size(), name.size() - m_prefix.size() - m_suffix.size());
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    // Only the name this pattern makes for n: "CAB-7" is not the pattern "CAB-{n:03}"'s.
    if (!ok || n < 0 || format(n) != name)
        return std::nullopt;
    return n;
}
