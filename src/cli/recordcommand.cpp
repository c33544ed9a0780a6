// record: a database record's own commands. export writes it as the CSV record that a file holds, import
// takes a CSV record in, once, and init makes its schema for a user who may not make it on first use.

#include "pgrecord.h"
#include "provisionrecord.h"
#include "runner.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Being noreturn, it lets the checks below go on without a return after each call.
[[noreturn]] void usage(const QString &message) {
    throw CliFailure{kExitUsage, message};
}

// What the database said, with its connection as it may be shown: a server that does not answer may yet
// (exit 1), anything else won't mend itself (exit 2).
[[noreturn]] void databaseFailed(const PgRecord &record, const QString &message, bool unreachable) {
    throw CliFailure{unreachable ? kExitNoAnswer : kExitUsage,
                     QStringLiteral("the record %1: %2").arg(record.shown(), message)};
}

} // namespace

// Everything about the arguments is checked before the PgRecord is made. init and import then
// return from their own blocks, and what remains is export.
int Runner::record() {
    if (args.isEmpty())
        usage(QStringLiteral("record needs an action: export, import or init"));
    const QString action = args.first();
    const QString connection = value("record");
    if (connection.isEmpty())
        usage(QStringLiteral("record %1 needs --record with the database").arg(action));
    if (!isDatabaseRecord(connection))
        usage(QStringLiteral("--record must name a PostgreSQL database (postgresql://... or keywords such as "
                             "service=line1): a record file is CSV already"));
    const bool importing = action == QLatin1String("import");
    // This comes before the argument count, whose message takes the action to be a known one.
    if (action != QLatin1String("export") && !importing && action != QLatin1String("init"))
        usage(QStringLiteral("unknown record action \"%1\": export, import or init").arg(action));
    // args still holds the action itself, so import with its FILE makes 2 and the others make 1.
    if (args.size() != (importing ? 2 : 1))
        usage(importing ? QStringLiteral("record import takes one FILE, the CSV record")
                        : QStringLiteral("record %1 takes no FILE").arg(action));
    if (isSet("output") && action != QLatin1String("export"))
        usage(QStringLiteral("--output is for record export"));
    if (isSet("grant") && action != QLatin1String("init"))
        usage(QStringLiteral("--grant is for record init"));

    // Declared outside the try block because the handlers at the end need it to show which
    // database failed.
    PgRecord record(connection, false);
    try {
        if (action == QLatin1String("init")) {
            record.init(value("grant"));
            m_ctx.out << QStringLiteral("The record's schema (version %1) is in %2")
                             .arg(PgRecord::kSchemaVersion)
                             .arg(record.shown())
                      << Qt::endl;
            return kExitDone;
        }
        if (importing) {
            QFile f(args[1]);
            if (!f.open(QIODevice::ReadOnly))
                usage(QStringLiteral("cannot read %1: %2").arg(args[1], f.errorString()));
            QList<RecordRow> rows;
            try {
                rows = ProvisionRecord::parse(f.readAll());
            } catch (const RecordError &e) {
                // Caught here, not by the outer RecordError handler, so that a bad CSV names the
                // file at fault and not the database.
                usage(QStringLiteral("%1: %2").arg(args[1], e.message()));
            }
            const int added = record.import(rows);
            // Rows that import() did not add are reported as already there: 10 rows in the file
            // with 7 added gives "7 of 10" and 3.
            m_ctx.out << QStringLiteral("%1 of %2 rows imported into %3; %4 were there already")
                             .arg(added)
                             .arg(rows.size())
                             .arg(record.shown())
                             .arg(rows.size() - added)
                      << Qt::endl;
            return kExitDone;
        }
        record.start(false);
        const QByteArray csv = ProvisionRecord::serialize(record.rows());
        if (!isSet("output")) {
            // Only the CSV goes to the output, with no message around it, so that it can be
            // redirected to a file as it is.
            m_ctx.out << QString::fromUtf8(csv) << Qt::flush;
            return kExitDone;
        }
        // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed
        // export leaves an existing file as it was. A short write counts as a failure, and
        // commit() is then not reached.
        QSaveFile out(value("output"));
        if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit())
            throw CliFailure{kExitNoAnswer,
                             QStringLiteral("cannot write %1: %2").arg(value("output"), out.errorString())};
        return kExitDone;
    } catch (const PgError &e) {
        // PgError carries its kind, which picks the exit status directly.
        databaseFailed(record, e.message(), e.kind() == PgError::Kind::Unreachable);
    } catch (const RecordError &e) {
        // Here the status hangs on the message text: without the words "database unreachable" in
        // it, the command ends with exit 2 instead of 1. Whoever rewords that message must change
        // this test with it.
        databaseFailed(record, e.message(), e.message().contains(QLatin1String("database unreachable")));
    }
}
