// read: the thirteen parameters, as lines or as a profile.

#include "profile.h"
#include "runner.h"

#include <QTextStream>

// The port is closed before anything is printed. Parameters that did not answer fail the command
// only at the end, after the ones that did are written, so a partial result still reaches the
// output.
int Runner::read() {
    if (args.size() != 1)
        throw CliFailure{kExitUsage, QStringLiteral("read takes one PORT")};
    const LineSettings settings = lineSettings(args[0]);
    const bool json = isSet("json");
    const bool showPin = isSet("show-pin");

    openSession(settings);
    const ParameterRead r = readAll();
    m_session->close();

    Profile profile;
    // close() leaves m_session in place, so its dialect and firmware can still be asked for.
    const Dialect &dialect = m_session->dialect();
    if (json) {
        profile.setModule(dialect.module);
        profile.setFirmware(m_session->firmware());
    } else if (dialect.module != Module::Rs232) {
        m_ctx.out << "MODULE " << moduleId(dialect.module) << Qt::endl;
        if (!m_session->firmware().isEmpty())
            m_ctx.out << "FIRMWARE " << QString::fromLatin1(m_session->firmware()) << Qt::endl;
    }
    for (const Parameter &p : kVocabulary) {
        // Failed keys are named at the end; absent ones, and the PIN without --show-pin, are left
        // out silently, from JSON too.
        if (r.failed.contains(p.key) || r.absent.contains(p.key) || (p.key == Key::Pin && !showPin))
            continue;
        // What the module can't tell is said, never guessed.
        if (r.unreadable.contains(p.key)) {
            if (!json)
                m_ctx.out << p.keyword << QLatin1Char(' ') << dialect.whyNot(p.key, false) << Qt::endl;
            // In JSON the key is simply missing from the profile.
            continue;
        }
        if (json)
            profile.set(p.key, r.value(p.key));
        else
            m_ctx.out << p.keyword << QLatin1Char(' ') << displayValue(p.key, r.value(p.key), true)
                      << Qt::endl;
    }
    if (json)
        m_ctx.out << QString::fromUtf8(profile.toJson()) << Qt::flush;
    if (!r.failed.isEmpty()) {
        QStringList names;
        for (Key key : r.failed)
            names << QLatin1String(parameter(key).keyword);
        throw CliFailure{
            kExitNoAnswer,
            QStringLiteral("no answer ending in OK to: %1").arg(names.join(QStringLiteral(", ")))};
    }
    return kExitDone;
}
