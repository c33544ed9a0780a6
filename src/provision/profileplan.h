#pragma once

// What write and provision share: a profile loaded for a command, the plan of what differs, the PC side that
// follows new serial settings, what a read back shows against the profile, and the write of a profile itself.

#include "adaptersession.h"
#include "dialect.h"
#include "paramvalues.h"
#include "profile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

QString keywordOf(Key key);
// Throws SetupError naming the file and what is wrong with it.
Profile loadProfile(const QString &path);
// Throws SetupError when the profile gives an empty NAME or PIN that allowEmpty (the values of
// --allow-empty: NAME or PIN in any case, comma-separated) does not name, or allowEmpty names something else.
void refuseEmptyValues(const Profile &profile, const QStringList &allowEmpty);
// Throws SetupError when the profile is for another module than the one given, or holds a value the module
// can't take (a setting it lacks, a PIN or name outside its rules, a speed outside its table): nothing is
// sent then.
void refuseForModule(const Profile &profile, const Dialect &dialect);
// Every setting of the profile that differs from what the adapter holds, in the profile's order.
QList<Key> planOf(const Profile &profile, const ParameterRead &before);
// The PC side's settings that follow the adapter's new serial settings.
LineSettings followed(LineSettings next, const ParamValues &target);
// What the read back shows against the profile, and the commands the adapter refused.
QStringList differences(const Profile &profile, const QList<Key> &refused, const ParameterRead &after);

// What a write of a profile asks of the command that runs it.
struct ProfileWriteHooks {
    // The plan, before anything is sent: whether to send it (it may also throw to refuse it).
    std::function<bool(const QList<Key> &plan)> approve;
    // Why the sequence can't go on after a step (interrupted, the port lost), or empty; it may also throw.
    std::function<QString()> whyStopped;
    // The session open again at the adapter's new serial settings and greeted; false when nothing answered
    // there (it may also throw).
    std::function<bool(const LineSettings &settings)> reopen;
    std::function<void()> verifying; // the read back begins; may be empty
    // What the read back reads: every parameter, or only those written and the address. Either way the
    // address read back must be the one read before: another one is another adapter on the cable.
    enum class ReadBack { Every, Written };
    ReadBack readBack = ReadBack::Every;
};

struct ProfileWriteResult {
    enum class End {
        Unread,   // a setting of the profile was not known in the read before (see unread): nothing was sent
        NotSent,  // the plan was not approved
        Stopped,  // the sequence stopped on its way, or another adapter answered the read back (see why)
        ReadBack, // written and read back: differences holds what the read back shows, empty when verified
    };
    End end = End::NotSent;
    QStringList unread;
    QString why;
    QStringList differences;
};

// Writes a profile as both commands do: a value whose query failed in the read before is not known and is
// never written; then the plan (what differs), once approved, to the adapter; the PC side follows a change of
// the serial settings; then the read back (see ProfileWriteHooks::readBack), compared with the profile.
ProfileWriteResult writeProfile(AdapterSession &session, const LineSettings &settings, const Profile &target,
                                const ParameterRead &before, const ProfileWriteHooks &hooks);
