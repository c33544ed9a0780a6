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
    refuseEmptyValues(profile, m_parser.values(QStringLiteral("allow-empty")));
    const bool yes = isSet("yes");
    const bool dryRun = isSet("dry-run");

    openSession(settings);
    const ParameterRead before = readAll();

    ProfileWriteHooks hooks;
    hooks.approve = [&](const QList<Key> &plan) {
        QStringList serial;
        for (Key key : plan) {
            if (isSerialSetting(key))
                serial << keywordOf(key);
            m_ctx.out << parameter(key).keyword << QStringLiteral(": ")
                      << displayValue(key, before.value(key)) << QStringLiteral(" -> ")
                      << displayValue(key, profile.value(key)) << Qt::endl;
        }
        if (plan.isEmpty())
            printError(QStringLiteral("the adapter already holds the profile"));
        if (dryRun || plan.isEmpty()) {
            m_session->close();
            return false;
        }
        if (!serial.isEmpty() && !yes) {
            m_session->close();
            throw CliFailure{
                kExitUsage, QStringLiteral("the plan changes the adapter's serial settings (%1); nothing was "
                                           "sent. Add --yes to allow it; the port is then reopened to follow")
                                .arg(serial.join(QStringLiteral(", ")))};
        }
        return true;
    };
    hooks.whyStopped = [this] {
        failIfInterruptedOrLost();
        return QString();
    };
    hooks.reopen = [this](const LineSettings &next) {
        reopen(next);
        return true;
    };
    const ProfileWriteResult result = writeProfile(*m_session, settings, profile, before, hooks);
    switch (result.end) {
    case ProfileWriteResult::End::Unread:
        throw CliFailure{kExitNoAnswer, QStringLiteral("no answer ending in OK to: %1; nothing was written")
                                            .arg(result.unread.join(QStringLiteral(", ")))};
    case ProfileWriteResult::End::NotSent:
        return kExitDone;
    case ProfileWriteResult::End::Stopped:
        m_session->close();
        throw CliFailure{kExitNoAnswer, result.why};
    case ProfileWriteResult::End::ReadBack:
        break;
    }
    m_session->close();
    if (!result.differences.isEmpty()) {
        for (const QString &d : result.differences)
            printError(d);
        throw CliFailure{kExitNoAnswer, QStringLiteral("verification failed")};
    }
    printError(QStringLiteral("verified"));
    return kExitDone;
}
