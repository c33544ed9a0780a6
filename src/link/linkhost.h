#pragma once

#include <QByteArrayView>
#include <QLatin1String>
#include <QString>

// What the command link needs from the session that owns it.
class LinkHost {
public:
    virtual ~LinkHost() = default;
    virtual void AddLog(const QString &text) = 0;
    // The log line prefix + received bytes, each byte one Latin-1 character: what AddLog(prefix +
    // QString::fromLatin1(bytes)) logs. A host may build it without the intermediate strings, as a fast
    // capture logs every line this way.
    virtual void AddLogReceived(QLatin1String prefix, QByteArrayView bytes) {
        AddLog(prefix + QString::fromLatin1(bytes));
    }
    // A remote device connected: data mode began, and no parameter read or write may start until it ends.
    virtual void remoteConnected() = 0;
};
