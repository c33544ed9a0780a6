/*
 * Checks a COM name by pattern, then by range, and places the default port map under the user's
 * local application data.
 */
#include "portmap.h"

#include "portdiscovery.h"

#include <QRegularExpression>
#include <QStandardPaths>

std::optional<int> comNumber(const QString &text) {
    static const QRegularExpression re(QStringLiteral("^COM([0-9]{1,3})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // At most three digits, so toInt() cannot overflow; "COM007" gives 7, "COM000" fails the
    // range.
    const int n = m.captured(1).toInt();
    if (n < 1 || n > kMaxComNumber)
        return std::nullopt;
    return n;
}

QString defaultPortMapDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/ports");
}
