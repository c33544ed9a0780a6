// write: a profile onto the adapter. Read, plan what differs, refuse what may not be sent, write only the
// plan, follow a change of the serial settings, read back and verify.

#include "profileplan.h"
#include "runner.h"

#include <QTextStream>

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
