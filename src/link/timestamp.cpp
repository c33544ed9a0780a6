#include "timestamp.h"

namespace {

// The first run of characters between two fields of a date or time format ("dd.MM.yyyy" gives ".").
QString separatorOf(const QString &format, const QString &fallback) {
    qsizetype i = 0;
    while (i < format.size() && format.at(i).isLetter())
        ++i;
    qsizetype j = i;
    while (j < format.size() && !format.at(j).isLetter() && format.at(j) != QLatin1Char('\''))
        ++j;
    const QString sep = format.mid(i, j - i).trimmed();
    return i > 0 && !sep.isEmpty() ? sep : fallback;
}

QString twoDigits(int v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

TimestampFormat::TimestampFormat(const QString &dateSeparator, const QString &timeSeparator)
    : m_dateSep(dateSeparator), m_timeSep(timeSeparator) {}

TimestampFormat TimestampFormat::fromLocale(const QLocale &locale) {
    return TimestampFormat(separatorOf(locale.dateFormat(QLocale::ShortFormat), QStringLiteral("/")),
                           separatorOf(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":")));
}

QString TimestampFormat::format(const QDateTime &localTime) const {
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    return QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) + m_dateSep + twoDigits(d.month()) +
           m_dateSep + twoDigits(d.day()) + QLatin1Char(' ') + twoDigits(t.hour()) + m_timeSep +
           twoDigits(t.minute()) + m_timeSep + twoDigits(t.second());
}

QString TimestampFormat::now() const {
    // Local time changes its second together with UTC, so the text need only be made once a second.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != m_cachedSecond) {
        m_cachedSecond = second;
        m_cached = format(QDateTime::fromMSecsSinceEpoch(second * 1000));
    }
    return m_cached;
}
