#include "profileplan.h"

#include "setuperror.h"

#include <QRegularExpression>

QString keywordOf(Key key) {
    return QLatin1String(parameter(key).keyword);
}

Profile loadProfile(const QString &path) {
    try {
        return Profile::load(path);
    } catch (const ProfileError &e) {
        throw SetupError{SetupError::Kind::Usage,
                         QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()))};
    }
}

void refuseEmptyValues(const Profile &profile, const QStringList &allowEmpty) {
    static const QStringList kMayBeEmpty{QStringLiteral("NAME"), QStringLiteral("PIN")};
    QStringList allowed;
    for (const QString &value : allowEmpty) {
        for (const QString &word : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString key = word.trimmed().toUpper();
            if (!kMayBeEmpty.contains(key))
                throw SetupError{
                    SetupError::Kind::Usage,
                    QStringLiteral("--allow-empty takes NAME or PIN, not \"%1\"").arg(word.trimmed())};
            allowed << key;
        }
    }
    for (const Key key : {Key::Name, Key::Pin}) {
        const QString keyword = keywordOf(key);
        if (profile.has(key) && profile.value(key).text.isEmpty() && !allowed.contains(keyword))
            throw SetupError{SetupError::Kind::Usage,
                             QStringLiteral("the profile's %1 is empty, which would blank the "
                                            "adapter's %1; nothing was sent. Add --allow-empty %1 "
                                            "to write it empty")
                                 .arg(keyword)};
    }
}

void refuseForModule(const Profile &profile, const Dialect &dialect) {
    if (profile.module() && *profile.module() != dialect.module)
        throw SetupError{SetupError::Kind::Usage,
                         QStringLiteral("the profile is for the %1, not the %2; nothing was sent")
                             .arg(moduleTitle(*profile.module()), moduleTitle(dialect.module))};
    for (Key key : profile.keys()) {
        QString why = dialect.whyNot(key, true);
        if (why.isEmpty())
            why = dialect.refusal(key, profile.value(key));
        if (!why.isEmpty())
            throw SetupError{SetupError::Kind::Usage,
                             QStringLiteral("the profile's %1 can't be written: %2; nothing was sent")
                                 .arg(keywordOf(key), why)};
    }
}

// Every setting of the profile that differs from what the adapter holds, in the profile's order.
QList<Key> planOf(const Profile &profile, const ParameterRead &before) {
    QList<Key> plan;
    for (Key key : profile.keys()) {
        if (!sameSetting(key, profile.value(key), before.value(key)))
            plan << key;
    }
    return plan;
}

// The PC side's settings that follow the adapter's new serial settings.
LineSettings followed(LineSettings next, const ParamValues &target) {
    const auto index = [&target](Key key) { return target.value(key).index; };
    if (index(Key::Baud) >= 0 && index(Key::Baud) < static_cast<int>(kSpeedRates.size()))
        next.baudrate = QByteArray(kSpeedRates[static_cast<size_t>(index(Key::Baud))]).toInt();
    if (index(Key::Parity) >= 0 && index(Key::Parity) <= 2)
        next.parity = static_cast<Parity>(index(Key::Parity));
    if (index(Key::Stop) >= 0)
        next.stopbits = index(Key::Stop) == 1 ? StopBits::Two : StopBits::One;
    next.outCtsFlow = next.outDsrFlow = target.value(Key::Flow).checked;
    return next;
}

// What the read back shows against the profile, and the commands the adapter refused.
QStringList differences(const Profile &profile, const QList<Key> &refused, const ParameterRead &after) {
    QStringList out;
    for (Key key : refused)
        out << QStringLiteral("%1: the adapter did not accept the command").arg(keywordOf(key));
    for (Key key : profile.keys()) {
        // What the module can't tell can't be verified; it is said so, not taken for a difference.
        if (after.unreadable.contains(key))
            continue;
        if (after.failed.contains(key))
            out << QStringLiteral("%1: no answer ending in OK when read back").arg(keywordOf(key));
        else if (!sameSetting(key, profile.value(key), after.value(key)))
            out << QStringLiteral("%1: the profile says %2, the adapter has %3")
                       .arg(keywordOf(key), displayValue(key, profile.value(key)),
                            displayValue(key, after.value(key)));
    }
    return out;
}

namespace {

// Why the sequence can't go on now, or empty: the caller's reasons (interrupted, the port lost, a remote
// device connected), as the hook gives them.
QString whyStopped(const ProfileWriteHooks &hooks) {
    return hooks.whyStopped ? hooks.whyStopped() : QString();
}

// Why the read back is not of the adapter read before, or empty. An address not read before can't be
// compared.
QString otherAdapter(const ParameterRead &before, const ParameterRead &after) {
    if (before.failed.contains(Key::Address))
        return {};
    if (after.failed.contains(Key::Address))
        return QStringLiteral("ADDRESS: no answer ending in OK when read back");
    const QByteArray was = before.value(Key::Address).text.trimmed();
    const QByteArray is = after.value(Key::Address).text.trimmed();
    if (was.compare(is, Qt::CaseInsensitive) == 0)
        return {};
    static const QRegularExpression addressForm(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!addressForm.match(QString::fromLatin1(is)).hasMatch())
        return QStringLiteral("ADDRESS: read back as \"%1\", which is no address")
            .arg(QString::fromLatin1(is));
    return QStringLiteral("another adapter answered: %1, not %2")
        .arg(QString::fromLatin1(is), QString::fromLatin1(was));
}

} // namespace

ProfileWriteResult writeProfile(AdapterSession &session, const LineSettings &settings, const Profile &target,
                                const ParameterRead &before, const ProfileWriteHooks &hooks) {
    ProfileWriteResult result;
    for (Key key : target.keys()) {
        if (before.failed.contains(key))
            result.unread << keywordOf(key);
    }
    if (!result.unread.isEmpty()) {
        result.end = ProfileWriteResult::End::Unread;
        return result;
    }

    const QList<Key> plan = planOf(target, before);
    // What the adapter will hold: the values read, with the plan's in their place.
    ParamValues targets;
    for (const Parameter &p : kVocabulary)
        targets.set(p.key, before.value(p.key));
    bool serial = false;
    for (Key key : plan) {
        targets.set(key, target.value(key));
        serial = serial || isSerialSetting(key);
    }
    if (!hooks.approve(plan))
        return result;

    const auto stopped = [&](const QString &why) {
        result.end = ProfileWriteResult::End::Stopped;
        result.why = why;
        return result;
    };
    QList<Key> refused = session.writeKeys(targets, plan);
    if (const QString why = whyStopped(hooks); !why.isEmpty())
        return stopped(why);
    // Whether the adapter answers a speed change at the old speed or the new one is its own affair: the read
    // back tells whether it took it.
    refused.removeAll(Key::Baud);
    // A module that takes new serial settings only after a restart, or keeps its own in AT mode, still
    // answers at the old ones.
    const Dialect &dialect = session.dialect();
    if (dialect.module != Module::Rs232 && !dialect.speedAppliesAtOnce())
        serial = false;
    if (serial) {
        session.close();
        if (!hooks.reopen(followed(settings, targets)))
            return stopped(QStringLiteral("no answer at the new serial settings"));
    }

    if (hooks.verifying)
        hooks.verifying();
    // A setting not written is as the read before found it: only what was written needs reading back, and
    // the address tells that it is still the same adapter.
    Profile compared = target;
    ParameterRead after;
    if (hooks.readBack == ProfileWriteHooks::ReadBack::Written) {
        for (Key key : target.keys()) {
            if (!plan.contains(key))
                compared.remove(key);
        }
        after = session.readKeys(plan + QList<Key>{Key::Address});
    } else {
        after = session.read();
    }
    if (const QString why = whyStopped(hooks); !why.isEmpty())
        return stopped(why);
    if (const QString why = otherAdapter(before, after); !why.isEmpty())
        return stopped(why);
    result.end = ProfileWriteResult::End::ReadBack;
    result.differences = differences(compared, refused, after);
    return result;
}
