// write: a profile onto the adapter. Read, plan what differs, refuse what may not be sent, write only the
// plan, follow a change of the serial settings, read back and verify.

#include "profileplan.h"
#include "runner.h"
#include "setuperror.h"

#include <QTextStream>

// Checks the profile as far as possible before the port opens, then leaves the order of the
// transfer to writeProfile(), which calls back through the hooks. They capture locals by
// reference, which holds because writeProfile() is called from within this method.
int Runner::write() {
    if (args.size() != 2)
        throw CliFailure{kExitUsage, QStringLiteral("write takes PORT and PROFILE")};
    const Profile profile = loadProfile(args[1]);
    refuseEmptyValues(profile, m_parser.values(QStringLiteral("allow-empty")));
    // The module the profile is for, unless the command line names one; what it can't take is refused
    // before anything is sent.
    LineWords words = lineWordsFromParser(m_parser);
    // A module named on the command line wins over the profile's. If moduleFor() gives none, the
    // check has to wait until the session is open.
    if (words.module.isEmpty() && profile.module())
        words.module = moduleId(*profile.module());
    if (const std::optional<Module> module = moduleFor(words))
        refuseForModule(profile, defaultDialect(*module));
    m_words = words;
    const LineSettings settings = lineSettingsFor(args[0], words);
    const bool yes = isSet("yes");
    const bool dryRun = isSet("dry-run");

    openSession(settings);
    // A module found by detection is checked now, before anything but queries went to it.
    try {
        refuseForModule(profile, m_session->dialect());
    } catch (const SetupError &) {
        m_session->close();
        throw;
    }
    const ParameterRead before = readAll();

    ProfileWriteHooks hooks;
    // Shows the plan and decides whether it is sent. The session is closed on each way out that
    // sends nothing, whether by returning false or by throwing.
    hooks.approve = [&](const QList<Key> &plan) {
        QStringList serial;
        QStringList consequences;
        for (Key key : plan) {
            if (isSerialSetting(key))
                serial << keywordOf(key);
            if (const QString c = m_session->dialect().consequence(key, profile.value(key)); !c.isEmpty())
                consequences << QStringLiteral("%1: %2").arg(keywordOf(key), c);
            m_ctx.out << parameter(key).keyword << QStringLiteral(": ")
                      << displayValue(key, before.value(key)) << QStringLiteral(" -> ")
                      << displayValue(key, profile.value(key)) << Qt::endl;
        }
        if (plan.isEmpty())
            printError(QStringLiteral("the adapter already holds the profile"));
        // Tested before the two demands for --yes, so a dry run can show a risky plan without it.
        // An empty plan also ends here, and the command still returns kExitDone.
        if (dryRun || plan.isEmpty()) {
            m_session->close();
            return false;
        }
        // Consequences are reported ahead of serial changes, so a plan with both names only the
        // consequences; one --yes allows both.
        if (!consequences.isEmpty() && !yes) {
            m_session->close();
            throw CliFailure{kExitUsage, QStringLiteral("%1; nothing was sent. Add --yes to allow it")
                                             .arg(consequences.join(QStringLiteral("; ")))};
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
    // An interruption or a lost port leaves as a CliFailure thrown through writeProfile(); the
    // empty string says that there is no reason to stop.
    hooks.whyStopped = [this] {
        failIfInterruptedOrLost();
        return QString();
    };
    // Failure is thrown by reopen(), so reaching the return means that the port is open at the new
    // settings.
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
        // The approve hook has already closed the session and told the user why.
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
    bool unverifiable = false;
    for (Key key : profile.keys()) {
        // The assignment is intended: it is reached when the module has the key but can't read it
        // back, and it sets the flag for the closing message while keeping the condition true. The
        // session is closed by now, but the object still exists and its dialect can be asked.
        if (m_session->dialect().has(key) && !m_session->dialect().readable(key) && (unverifiable = true))
            printError(QStringLiteral("%1: written, but %2: not verified")
                           .arg(keywordOf(key), m_session->dialect().whyNot(key, false)));
    }
    printError(unverifiable ? QStringLiteral("verified what the module can tell")
                            : QStringLiteral("verified"));
    return kExitDone;
}
