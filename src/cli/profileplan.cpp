#include "profileplan.h"

#include "runner.h"

QString keywordOf(Key key) {
    return QLatin1String(parameter(key).keyword);
}

Profile loadProfile(const QString &path) {
    try {
        return Profile::load(path);
    } catch (const ProfileError &e) {
        throw CliFailure{kExitUsage, QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what()))};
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
LineSettings followed(LineSettings next, const ParamForm &target) {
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
        if (after.failed.contains(key))
            out << QStringLiteral("%1: no answer ending in OK when read back").arg(keywordOf(key));
        else if (!sameSetting(key, profile.value(key), after.value(key)))
            out << QStringLiteral("%1: the profile says %2, the adapter has %3")
                       .arg(keywordOf(key), displayValue(key, profile.value(key)),
                            displayValue(key, after.value(key)));
    }
    return out;
}
