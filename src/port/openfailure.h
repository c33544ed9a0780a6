#pragma once

#include "portstatus.h"

#include <QString>

// Why a port could not be opened, in plain words with the fix where there is one: no such device (and which
// COM numbers have one), permission denied (and the group to join), held by another program (named when its
// lock file says which), a stale lock file this user may not remove, not a serial device. systemError is the
// serial layer's own text, used when nothing more precise is known.
QString openFailureReason(const QString &device, const QString &systemError, const QString &portMapDir);

// What a handshake that got no answer tried, and what to check.
QString noAnswerReason(const LineSettings &settings, const QString &device);
