#pragma once

#include "portdiscovery.h"
#include "portstatus.h"

#include <QList>
#include <QString>

// Why a port could not be opened, in plain words with the fix where there is one: no such device (and which
// COM numbers have one), permission denied (and the group to join), held by another program (named when its
// lock file says which), a stale lock file this user may not remove, not a serial device. systemError is the
// serial layer's own text, used when nothing more precise is known. The device is examined as it is now
// (stat, a trial open, the lock files), so call this right after the open failed.
QString openFailureReason(const QString &device, const QString &systemError, const QString &portMapDir);
// The same, with the serial devices the system reports given (for "which COM numbers have a device").
QString openFailureReason(const QString &device, const QString &systemError, const QString &portMapDir,
                          const QList<SerialDevice> &devices);

// What a handshake that got no answer tried, and what to check.
QString noAnswerReason(const LineSettings &settings, const QString &device);
