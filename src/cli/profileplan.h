#pragma once

// What write and provision share: a profile loaded for a command, the plan of what differs, the PC side that
// follows new serial settings, and what a read back shows against the profile.

#include "adaptersession.h"
#include "profile.h"

#include <QList>
#include <QString>
#include <QStringList>

QString keywordOf(Key key);
// Throws CliFailure (exit 2) naming the file and what is wrong with it.
Profile loadProfile(const QString &path);
// Every setting of the profile that differs from what the adapter holds, in the profile's order.
QList<Key> planOf(const Profile &profile, const ParameterRead &before);
// The PC side's settings that follow the adapter's new serial settings.
LineSettings followed(LineSettings next, const ParamForm &target);
// What the read back shows against the profile, and the commands the adapter refused.
QStringList differences(const Profile &profile, const QList<Key> &refused, const ParameterRead &after);
