#pragma once

#include "paramhost.h"

#include <QByteArrayView>
#include <QString>

// What a front end does for an adapter session: it shows the log and the session's events, and answers the
// session's questions. The window turns them into controls and boxes, the command line into lines and exit
// statuses.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    // One entry of the system log, "[YYYY/MM/DD HH:MM:SS] " and its text, as UTF-8 without a line end. The
    // view is valid during the call only.
    virtual void logEntry(QByteArrayView entry) = 0;
    virtual bool confirmSettingChange() = 0; // a write is about to change a serial setting: true on Yes
    // A confirmed speed change was sent: the port at the old speed is of no more use.
    virtual void closePortAfterSpeedChange() = 0;
    // An error escaped the handling of received bytes (a capture file that can't be created or written);
    // what was received is still logged.
    virtual void handlingFailed(const QString &message) = 0;

    virtual void stepStarted(ParamDirection, int /*step*/, int /*total*/, const char * /*keyword*/) {}
    virtual void remoteConnected() {} // data mode began: no read or write may start until the port closes
    virtual void portClosed() {}      // the port closed, by any path
    virtual void portLost(const QString & /*reason*/) {} // the device went away; the port is closed by now
};
