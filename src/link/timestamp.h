#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Renders local times by the pattern "YYYY/MM/DD HH:MM:SS", where "/" and ":" stand for the regional date and
// time separators.
class TimestampFormat {
public:
    TimestampFormat() = default;
    TimestampFormat(const QString &dateSeparator, const QString &timeSeparator);

    // The separators of a locale's short date and time formats; "/" and ":" where it gives none.
    static TimestampFormat fromLocale(const QLocale &locale);

    QString format(const QDateTime &localTime) const;
    QString now() const; // the current local time; formats at most once a second

    QString dateSeparator() const { return m_dateSep; }
    QString timeSeparator() const { return m_timeSep; }

private:
    QString m_dateSep = QStringLiteral("/");
    QString m_timeSep = QStringLiteral(":");
    mutable qint64 m_cachedSecond = -1;
    mutable QString m_cached;
};
