/*
 * Keeps the record of provisioned units in a file, one row per unit address. claim() looks the
 * unit up, lets claimKindOf() decide between writing and comparing, and settles name and PIN
 * before it changes a row. finish() later finds that row by address and replaces the provisional
 * result. Both do their work inside m_file.update(), on the rows it hands them.
 */
#include "unitrecord.h"

#include <QSet>

// claimKindOf() matches stored results by this prefix: with a changed text, rows written earlier
// would get Again instead of Verify.
const QString kDiffersResult = QStringLiteral("failed: differs from its record: ");

UnitClaim::Kind claimKindOf(const RecordRow *row, bool reprovision) {
    if (!row)
        return UnitClaim::Kind::New;
    if ((row->provisioned() || row->result.startsWith(kDiffersResult)) && !reprovision)
        return UnitClaim::Kind::Verify;
    return UnitClaim::Kind::Again;
}

QString nextName(const QList<RecordRow> &rows, const NamePattern &pattern, qint64 first) {
    qint64 n = first;
    // Gaps are not refilled: with first 1 and counters 3 and 7 among the rows, n ends at 8.
    QSet<QString> taken;
    for (const RecordRow &r : rows) {
        taken.insert(r.name);
        if (const std::optional<qint64> c = pattern.counterOf(r.name))
            n = qMax(n, *c + 1);
    }
    // Catches a held name that counterOf() gave no number for.
    while (taken.contains(pattern.format(n)))
        ++n;
    return pattern.format(n);
}

UnitClaim FileRecord::claim(const ClaimAsk &ask, const LockWait &wait) {
    UnitClaim claim;
    m_file.update(
        [&](QList<RecordRow> &rows) {
            RecordRow *row = nullptr;
            for (RecordRow &r : rows) {
                if (r.address == ask.address)
                    row = &r;
            }
            claim.kind = claimKindOf(row, ask.reprovision);
            if (claim.kind == UnitClaim::Kind::Verify) {
                claim.name = row->name;
                claim.pin = ask.pins->recorded(*row);
                return false;
            }
            // A recorded unit keeps its name even if the pattern has changed since.
            claim.name = row ? row->name : nextName(rows, ask.pattern, ask.first);
            claim.pin = row ? ask.pins->recorded(*row) : std::nullopt;
            // The PIN a row holds in clear stays there while the unit has it: the record may be the only
            // place it is known.
            const bool keepsRecordedPin = claim.pin && row && row->holdsPinInClear();
            // Runs before the append below, so a new unit's own empty row is not among those
            // next() sees.
            if (!claim.pin)
                claim.pin = ask.pins->next(rows);
            if (!claim.pin) {
                claim.kind = UnitClaim::Kind::NoPinLeft;
                return false;
            }
            if (!row) {
                rows.append(RecordRow{});
                row = &rows.last();
                row->address = ask.address;
                row->name = claim.name;
            }
            row->time = ask.time;
            row->port = ask.port;
            if (!keepsRecordedPin) {
                row->pin = claim.pin->recordText;
                row->pinFile = claim.pin->fileText;
            }
            // Stands until finish() replaces it; it lacks the kDiffersResult prefix, so a run cut
            // short does not lock the unit into Verify.
            row->result = QStringLiteral("failed: interrupted");
            row->seconds = QStringLiteral("0.0");
            row->profile = ask.profileHash;
            row->module = ask.module;
            return true;
        },
        wait.notice, wait);
    return claim;
}

bool FileRecord::finish(const UnitEnd &end, const LockWait &wait) {
    m_file.update(
        [&](QList<RecordRow> &rows) {
            for (RecordRow &r : rows) {
                if (r.address != end.address)
                    continue;
                // Name and PIN stay as claim() stored them.
                r.time = end.time;
                r.port = end.port;
                r.result = end.result;
                r.seconds = end.seconds;
                r.profile = end.profile;
                if (!end.module.isEmpty()) // a result kept by an earlier version names none
                    r.module = end.module;
                return true;
            }
            return false;
        },
        wait.notice, wait);
    return true;
}
