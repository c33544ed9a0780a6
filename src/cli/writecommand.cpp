// write: a profile onto the adapter. Read, plan what differs, refuse what may not be sent, write only the
// plan, follow a change of the serial settings, read back and verify.

#include "profile.h"
#include "runner.h"

#include <QTextStream>

namespace {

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

} // namespace

int Runner::write() {
    if (args.size() != 2)
        throw CliFailure{kExitUsage, QStringLiteral("write takes PORT and PROFILE")};
    const LineSettings settings = lineSettings(args[0]);
    const Profile profile = loadProfile(args[1]);
    const bool yes = isSet("yes");
    const bool dryRun = isSet("dry-run");

    openSession(settings);
    const ParameterRead before = readAll();
    QStringList unread;
    for (Key key : profile.keys()) {
        if (before.failed.contains(key))
            unread << keywordOf(key);
    }
    if (!unread.isEmpty())
        throw CliFailure{kExitNoAnswer, QStringLiteral("no answer ending in OK to: %1; nothing was written")
                                            .arg(unread.join(QStringLiteral(", ")))};

    const QList<Key> plan = planOf(profile, before);
    QStringList serial;
    for (Key key : plan) {
        m_form.setValue(key, profile.value(key));
        if (isSerialSetting(key))
            serial << keywordOf(key);
        m_ctx.out << parameter(key).keyword << QStringLiteral(": ") << displayValue(key, before.value(key))
                  << QStringLiteral(" -> ") << displayValue(key, profile.value(key)) << Qt::endl;
    }
    if (plan.isEmpty())
        printError(QStringLiteral("the adapter already holds the profile"));
    if (dryRun || plan.isEmpty()) {
        m_session->close();
        return kExitDone;
    }
    if (!serial.isEmpty() && !yes) {
        m_session->close();
        throw CliFailure{kExitUsage,
                         QStringLiteral("the plan changes the adapter's serial settings (%1); nothing was "
                                        "sent. Add --yes to allow it; the port is then reopened to follow")
                             .arg(serial.join(QStringLiteral(", ")))};
    }

    QList<Key> refused = m_session->writeKeys(plan);
    failIfInterruptedOrLost();
    // Whether the adapter answers a speed change at the old speed or the new one is its own affair: the read
    // back tells whether it took it.
    refused.removeAll(Key::Baud);
    if (!serial.isEmpty()) {
        m_session->close();
        reopen(followed(settings, m_form));
    }

    const ParameterRead after = readAll();
    m_session->close();
    const QStringList found = differences(profile, refused, after);
    if (!found.isEmpty()) {
        for (const QString &d : found)
            printError(d);
        throw CliFailure{kExitNoAnswer, QStringLiteral("verification failed")};
    }
    printError(QStringLiteral("verified"));
    return kExitDone;
}
