#pragma once

#include <QString>

#include <optional>

// A unit's name made from a counter: "CAB-{n:03}" gives CAB-001, CAB-002, ... The pattern holds exactly one
// placeholder, {n} or {n:0W} (zero-padded to W digits, 1 to 9); everything else is printable 7-bit ASCII and
// stands as it is.
class NamePattern {
public:
    // The pattern, or nothing with error() telling why.
    static std::optional<NamePattern> parse(const QString &text, QString *error);

    QString format(qint64 counter) const;
    // The counter whose name this is, when this pattern makes exactly this name.
    std::optional<qint64> counterOf(const QString &name) const;
    QString text() const { return m_prefix + m_placeholder + m_suffix; }

private:
    QString m_prefix;
    QString m_suffix;
    QString m_placeholder;
    int m_width = 0;
};
