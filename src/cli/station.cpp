/*
 * Works one serial port as a provisioning station. run() polls until an adapter answers, has
 * provisionUnit() read it, claim a name and PIN in the record, write the profile and read it back,
 * then waits until that adapter is gone before it looks for the next. The plan is held by
 * reference: noNewUnit, set here when the record fails or the PINs run out, ends the loop. The
 * session and m_form serve unit after unit, so m_form is cleared for each one. While the station
 * merely polls, m_quiet keeps the session's log from being passed on.
 */
#include "station.h"

#include "profileplan.h"
#include "runner.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace {

// The time from one probe's start to the next, not the pause between them: after a round of 300 ms
// the station sleeps 700 ms, and after a longer one at least 10 ms.
constexpr int kProbeEveryMs = 1000;

// ISO 8601 with the offset spelled out, also for UTC: "2026-12-16T14:41:36+01:00".
QString now() {
    const QDateTime t = QDateTime::currentDateTime();
    const int offset = t.offsetFromUtc();
    // The sign is taken from offset separately, so the division works on the absolute value:
    // -12600 s gives 210 minutes and the text "-03:30".
    const int minutes = qAbs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString secondsText(double seconds) {
    return QString::number(seconds, 'f', 1);
}

// A reason as one line of the record.
QString oneLine(QString text) {
    // Each character is replaced by itself, so "a\r\nb" comes out with two spaces.
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

Station::Station(ProvisionPlan &plan, const QString &port, const LineSettings &settings)
    : m_plan(plan), m_port(port), m_settings(settings) {}

Station::~Station() = default;

void Station::logEntry(QByteArrayView entry) {
    if (!m_quiet)
        emit logLine(m_port, QString::fromUtf8(entry));
}

void Station::handlingFailed(const QString &message) {
    m_session->AddLog(message);
}

void Station::stepStarted(ParamDirection direction, int step, int total, const char *) {
    // The command before this one has had its reply: the place where a unit may stop in order.
    if (stopped() && !m_interrupted) {
        m_interrupted = true;
        m_session->AddLog(QStringLiteral("Interrupted"));
        m_session->shutDown();
        return;
    }
    emit statusChanged(m_port, QStringLiteral("%1 %2 of %3")
                                   .arg(direction == ParamDirection::Write ? QStringLiteral("writing")
                                                                           : QStringLiteral("reading"))
                                   .arg(step)
                                   .arg(total));
}

// Waits in an event loop of its own instead of blocking the thread, so events and queued signals
// for this thread are still handled meanwhile.
void Station::sleep(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Station::run() {
    // The session gets m_form by name here, and provisionUnit() fills that same form before it
    // calls writeKeys().
    m_session = std::make_unique<AdapterSession>(m_plan.timings, m_plan.portMapDir, CaptureFolder(),
                                                 static_cast<SessionHost &>(*this), m_form);
    // The port must open once, or the station has nothing to work on.
    if (m_session->open(m_settings, AdapterSession::Greeting::None) != AdapterSession::OpenResult::Ready) {
        emit statusChanged(m_port, QStringLiteral("failed: ") + m_session->lastError());
        emit finished();
        return;
    }
    m_neverOpened = false;
    // Both flags are looked at before each unit, and waitForAdapter() ends the loop too when its
    // time is up.
    while (!stopped() && !m_plan.noNewUnit && waitForAdapter()) {
        provisionUnit();
        if (m_plan.once || stopped() || m_interrupted)
            break;
        waitUntilGone();
    }
    // Logging is turned back on first, so that entries made while closing are passed on. The
    // session is gone before finished() is emitted.
    m_quiet = false;
    m_session->close();
    m_session.reset();
    emit finished();
}

// Returns true once an adapter has passed the handshake, with the port open and logging on. False
// means that the station should end: a stop, no new unit allowed, the time limit, or a failed
// handshake when the plan is for one unit.
bool Station::waitForAdapter() {
    emit statusChanged(m_port, QStringLiteral("waiting"));
    QElapsedTimer waited;
    waited.start();
    m_quiet = true;
    while (!stopped() && !m_plan.noNewUnit) {
        QElapsedTimer round;
        round.start();
        // The port may be closed here, since waitUntilGone() closes it. An open that fails is
        // simply tried again in the next round.
        if (!m_session->isOpen())
            m_session->open(m_settings, AdapterSession::Greeting::None);
        if (m_session->isOpen() && m_session->probe(QByteArrayLiteral("AT")).end == ReplyEnd::Ok) {
            m_quiet = false;
            m_session->AddLog(QStringLiteral("An adapter answers"));
            // The handshake proper, now that something answers.
            m_session->SendCommand(QByteArrayLiteral("ECHO=N"));
            QThread::msleep(static_cast<unsigned long>(m_plan.timings.handshakePauseMs));
            if (m_session->SendCommand(QByteArrayLiteral("AT")).end == ReplyEnd::Ok) {
                m_session->AddLog(QStringLiteral("Init device success"));
                return true;
            }
            m_session->AddLog(QStringLiteral("Init device fail"));
            fail(QStringLiteral("the adapter did not answer the handshake"));
            if (m_plan.once)
                return false;
            // Without this wait the same silent adapter would be counted as a new failure in round
            // after round. The time limit then starts afresh for the next adapter.
            waitUntilGone();
            emit statusChanged(m_port, QStringLiteral("waiting"));
            m_quiet = true;
            waited.restart();
            continue;
        }
        // A negative waitSeconds means no limit, and 0 gives up after the first round without an
        // answer. Running out of time is a failure for a single unit, but the ordinary end of a
        // series.
        if (m_plan.waitSeconds >= 0 && waited.elapsed() >= m_plan.waitSeconds * 1000LL) {
            m_quiet = false;
            if (m_plan.once)
                fail(QStringLiteral("no adapter answered within %1 s").arg(m_plan.waitSeconds));
            else
                emit statusChanged(m_port,
                                   QStringLiteral("done: no adapter within %1 s").arg(m_plan.waitSeconds));
            return false;
        }
        sleep(static_cast<int>(qMax<qint64>(10, kProbeEveryMs - round.elapsed())));
    }
    m_quiet = false;
    return false;
}

// Takes the first probe without an OK as the adapter's departure. Closing the port afterwards
// makes waitForAdapter() open it again at m_settings, even if this unit was moved to other serial
// settings.
void Station::waitUntilGone() {
    m_quiet = true;
    while (!stopped() && m_session->isOpen()) {
        QElapsedTimer round;
        round.start();
        if (m_session->probe(QByteArrayLiteral("AT")).end != ReplyEnd::Ok)
            break;
        sleep(static_cast<int>(qMax<qint64>(10, kProbeEveryMs - round.elapsed())));
    }
    m_session->close();
    m_quiet = false;
    if (!stopped())
        m_session->AddLog(QStringLiteral("The adapter is gone"));
}

// For failures that have no row of their own to update: it counts and reports them but leaves the
// record alone. Once a row is claimed for writing, provisionUnit() ends through its finish lambda
// instead.
void Station::fail(const QString &reason) {
    ++m_failures;
    emit statusChanged(m_port, QStringLiteral("failed: ") + reason);
    emit resultLine(m_port, QStringLiteral("failed: ") + reason);
}

// An empty string means that the unit may go on. The interruption is tested first, so a unit
// stopped on request is reported as such even if the port is lost as well.
QString Station::unitFailure() const {
    if (m_interrupted)
        return QStringLiteral("interrupted");
    if (m_session->portLost())
        return QStringLiteral("the port was lost: ") + m_session->lostReason();
    return {};
}

// Goes one past the highest counter in the record and doesn't fill gaps: with first at 1 and
// recorded counters 1, 2 and 7, the next is 8. Must run under the record's lock, or two units
// could get the same name.
QString Station::nextName(const QList<RecordRow> &rows) const {
    qint64 n = m_plan.first;
    QSet<QString> taken;
    for (const RecordRow &r : rows) {
        taken.insert(r.name);
        if (const std::optional<qint64> c = m_plan.pattern.counterOf(r.name))
            n = qMax(n, *c + 1);
    }
    // Also passes over a recorded name that equals a formatted one although counterOf() gave no
    // counter for it.
    while (taken.contains(m_plan.pattern.format(n)))
        ++n;
    return m_plan.pattern.format(n);
}

// Finds the row by address and leaves its name and PIN as they were claimed. The lambda returns
// true when it changed a row and false when the address has none.
void Station::finishRow(const QString &address, const QString &result, double seconds) {
    m_plan.record->update([&](QList<RecordRow> &rows) {
        for (RecordRow &r : rows) {
            if (r.address != address)
                continue;
            r.time = now();
            r.port = m_port;
            r.result = oneLine(result);
            r.seconds = secondsText(seconds);
            r.profile = m_plan.profileHash;
            return true;
        }
        return false;
    });
}

void Station::provisionUnit() {
    QElapsedTimer clock;
    clock.start();
    m_interrupted = false;
    m_form.clear();
    emit statusChanged(m_port, QStringLiteral("reading"));
    const ParameterRead before = m_session->read();
    if (const QString why = unitFailure(); !why.isEmpty())
        return fail(why);
    // The address identifies the unit in the record, so it is brought to one form first:
    // "aa:bb:cc:00:11:22" and its upper-case spelling must find the same row.
    static const QRegularExpression addressForm(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    const QString address = QString::fromLatin1(before.value(Key::Address).text).trimmed().toUpper();
    if (before.failed.contains(Key::Address) || !addressForm.match(address).hasMatch())
        return fail(QStringLiteral("the adapter's address could not be read"));
    // The last point at which a stop leaves no trace of this unit in the record.
    if (stopped())
        return;

    // The name (and PIN) are handed out and the row written under the record's lock in one step; the row
    // says "interrupted" until the unit ends, which is the truth should this process die meanwhile.
    Claim claim = Claim::New;
    QString name;
    std::optional<PinChoice> pin;
    try {
        m_plan.record->update([&](QList<RecordRow> &rows) {
            RecordRow *row = nullptr;
            for (RecordRow &r : rows) {
                if (r.address == address)
                    row = &r;
            }
            // A unit already provisioned is only compared with its record, unless the plan asks to
            // write it again. Nothing in the rows changes.
            if (row && row->provisioned() && !m_plan.reprovision) {
                claim = Claim::Verify;
                name = row->name;
                pin = m_plan.pins.recorded(*row);
                return false;
            }
            // A known unit keeps its name and its recorded PIN, so a second attempt doesn't use up
            // new ones. A PIN is drawn when none can be taken from the row.
            claim = row ? Claim::Again : Claim::New;
            name = row ? row->name : nextName(rows);
            pin = row ? m_plan.pins.recorded(*row) : std::nullopt;
            if (!pin)
                pin = m_plan.pins.next(rows);
            // Left before a row is appended, so a unit without a PIN doesn't take a name either.
            if (!pin) {
                claim = Claim::NoPinLeft;
                return false;
            }
            if (!row) {
                rows.append(RecordRow{});
                row = &rows.last();
                row->address = address;
                row->name = name;
            }
            row->time = now();
            row->port = m_port;
            row->pin = pin->recordText;
            row->result = QStringLiteral("failed: interrupted");
            row->seconds = QStringLiteral("0.0");
            row->profile = m_plan.profileHash;
            return true;
        });
    } catch (const RecordError &e) {
        fail(e.message());
        m_plan.noNewUnit = true; // without its record no unit may start
        return;
    }
    if (claim == Claim::NoPinLeft) {
        fail(QStringLiteral("the PIN file has no unused PIN left; nothing was written"));
        m_plan.noNewUnit = true;
        return;
    }

    Profile target = m_plan.profile;
    target.set(Key::Name, ControlValue{false, name.toLatin1(), -1});
    // The adapter gets pin->pin, while the record holds recordText. If the chosen PIN is empty and
    // the unit is to be written, a PIN set by the profile itself stays in force.
    if (pin && !pin->pin.isEmpty())
        target.set(Key::Pin, ControlValue{false, pin->pin, -1});
    else if (claim == Claim::Verify)
        target.remove(Key::Pin); // a PIN no one can know now can't be compared

    // Updates the record before announcing the result, so a result that could not be recorded is
    // reported as a record failure. The "failed: " prefix decides what counts as a failure, so
    // callers must keep it exact.
    const auto finish = [&](const QString &result) {
        const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
        try {
            finishRow(address, result, seconds);
        } catch (const RecordError &e) {
            fail(e.message());
            m_plan.noNewUnit = true;
            return;
        }
        if (result.startsWith(QLatin1String("failed: "))) {
            ++m_failures;
            emit statusChanged(m_port, QStringLiteral("%1 %2").arg(name, result));
        } else {
            emit statusChanged(m_port, QStringLiteral("%1 %2 %3 s").arg(name, result, secondsText(seconds)));
        }
        emit resultLine(m_port,
                        QStringLiteral("%1 %2 %3 %4 s").arg(address, name, result, secondsText(seconds)));
    };

    if (claim == Claim::Verify) {
        const QStringList found = differences(target, {}, before);
        if (found.isEmpty()) {
            try {
                finishRow(address, QStringLiteral("verified"), static_cast<double>(clock.elapsed()) / 1000.0);
            } catch (const RecordError &e) {
                return fail(e.message());
            }
            emit statusChanged(m_port, name + QStringLiteral(" verified"));
            emit resultLine(m_port, QStringLiteral("%1 already %2, verified").arg(address, name));
            return;
        }
        for (const QString &d : found)
            m_session->AddLog(d);
        // The row is left as it was; the mismatch shows in the log, the status and the result
        // line.
        ++m_failures;
        emit statusChanged(m_port, QStringLiteral("failed: %1 differs from its record").arg(name));
        emit resultLine(m_port,
                        QStringLiteral("%1 already %2, but it differs from its record: %3; nothing was "
                                       "written (--reprovision writes it again)")
                            .arg(address, name, found.join(QStringLiteral("; "))));
        return;
    }

    // A key that could not be read can't be compared with the target, so the unit ends here before
    // anything is written.
    QStringList unread;
    for (Key key : target.keys()) {
        if (before.failed.contains(key))
            unread << keywordOf(key);
    }
    if (!unread.isEmpty())
        return finish(
            QStringLiteral("failed: no answer ending in OK to: %1").arg(unread.join(QStringLiteral(", "))));

    const QList<Key> plan = planOf(target, before);
    bool serial = false;
    for (Key key : plan) {
        m_form.setValue(key, target.value(key));
        serial = serial || isSerialSetting(key);
    }
    QList<Key> refused = m_session->writeKeys(plan);
    if (const QString why = unitFailure(); !why.isEmpty())
        return finish(QStringLiteral("failed: ") + why);
    // Baud is left to the read-back instead of being judged by the reply to its own command.
    refused.removeAll(Key::Baud);
    if (serial) {
        m_session->close();
        // followed() needs the values still in m_form, so the form is cleared only after this.
        // m_settings itself stays unchanged, because the next adapter is looked for at the
        // original settings.
        if (m_session->open(followed(m_settings, m_form)) != AdapterSession::OpenResult::Ready)
            return finish(QStringLiteral("failed: no answer at the new serial settings"));
    }
    emit statusChanged(m_port, QStringLiteral("verifying"));
    m_form.clear();
    const ParameterRead after = m_session->read();
    if (const QString why = unitFailure(); !why.isEmpty())
        return finish(QStringLiteral("failed: ") + why);
    const QStringList found = differences(target, refused, after);
    finish(found.isEmpty() ? QStringLiteral("ok")
                           : QStringLiteral("failed: verification: ") + found.join(QStringLiteral("; ")));
}
