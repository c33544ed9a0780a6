#include "station.h"

#include "filterprintable.h"
#include "portdiscovery.h"
#include "profileplan.h"
#include "setuperror.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

namespace {

constexpr int kProbeEveryMs = 1000;
constexpr int kListingSlackMs = 100; // a listing made just before a station's probe round serves that round

// The serial devices as listed within the last probe round: the socket stations of a process, each looking
// for the port in its socket at every probe, share one listing a round instead of each making its own.
QList<SerialDevice> recentSerialDevices() {
    static QMutex mutex;
    static QElapsedTimer listed;
    static QList<SerialDevice> devices;
    const QMutexLocker lock(&mutex);
    if (!listed.isValid() || listed.elapsed() >= kProbeEveryMs - kListingSlackMs) {
        devices = detectSerialDevices();
        listed.start();
    }
    return devices;
}

// ISO 8601 with the offset spelled out, also for UTC: "2026-12-16T14:41:36+01:00".
QString now() {
    const QDateTime t = QDateTime::currentDateTime();
    const int offset = t.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Runs f; the text of an error (exception) that ended it, or empty.
template <typename F> QString errorOf(F f) {
    try {
        f();
        return {};
    } catch (const std::exception &e) {
        const QString what = QString::fromUtf8(e.what());
        return what.isEmpty() ? QStringLiteral("Unknown error") : what;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString secondsText(double seconds) {
    return QString::number(seconds, 'f', 1);
}

// A reason as one line of the record.
QString oneLine(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

Station::Station(ProvisionPlan &plan, const QString &port, const LineSettings &settings)
    : m_plan(plan), m_port(port), m_socket(socketOfStation(port)), m_device(m_socket ? QString() : port),
      m_settings(settings) {
    if (m_plan.record)
        m_unitLog = std::make_unique<UnitLog>(m_plan.record->logBase(), m_plan.record->ownerOnly());
}

Station::~Station() = default;

void Station::logEntry(QByteArrayView entry) {
    if (m_quiet)
        return;
    // What the adapter or a remote device sent is shown, never obeyed by a terminal or a viewer.
    const QByteArray visible = visibleControls(entry);
    emit logLine(m_port, QString::fromUtf8(visible));
    if (m_unitLog) {
        m_unitLog->add(visible);
        tellUnitLogFailure();
    }
}

// Said once in the station's log, not through the session: the unit goes on without its file.
void Station::tellUnitLogFailure() {
    if (const QString why = m_unitLog->takeFailure(); !why.isEmpty())
        emit logLine(
            m_port,
            QStringLiteral("[%1] The unit logs are not kept: %2").arg(m_session->timestampNow(), why));
}

void Station::stepStarted(ParamDirection direction, int step, int total) {
    // The command before this one has had its reply: the place where a unit may stop in order.
    if (stopped() && !m_interrupted) {
        m_interrupted = true;
        m_session->log(QStringLiteral("Interrupted"));
        m_session->shutDown();
        return;
    }
    report(StationState::Working, QStringLiteral("%1 %2 of %3")
                                      .arg(direction == ParamDirection::Write ? QStringLiteral("writing")
                                                                              : QStringLiteral("reading"))
                                      .arg(step)
                                      .arg(total));
}

void Station::sleep(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Station::run() {
    // What a remote device sends goes beside the unit logs, never into the working folder.
    const QString captures = m_unitLog ? m_unitLog->folder() : QDir::tempPath();
    m_session = std::make_unique<AdapterSession>(m_plan.timings, m_plan.portMapDir,
                                                 CaptureFolder(captures, captures));
    AdapterSession *s = m_session.get();
    s->setDialect(defaultDialect(m_plan.module.value_or(Module::Rs232)));
    connect(s, &AdapterSession::logEntry, this, &Station::logEntry);
    connect(s, &AdapterSession::handlingFailed, s, &AdapterSession::log);
    connect(s, &AdapterSession::stepStarted, this,
            [this](ParamDirection direction, int step, int total) { stepStarted(direction, step, total); });
    // The port must open once, or the station has nothing to work on; a socket may get its cable later.
    report(StationState::Opening);
    const bool present = inSocket();
    if (!present && m_plan.once) {
        m_neverOpened = false; // nothing failed to open: the station failed, as it says
        fail(QStringLiteral("no port in socket %1").arg(*m_socket));
        emit finished();
        return;
    }
    if (!present) {
        m_neverOpened = false; // nothing failed to open
    } else if (m_session->open(m_settings, AdapterSession::Greeting::None) ==
               AdapterSession::OpenResult::Ready) {
        m_neverOpened = false;
    } else if (m_plan.once) {
        report(StationState::PortLost, {}, m_session->lastError());
        emit finished();
        return;
    } else {
        // Another program may let go of it, or the cable come back: the station tries again as it probes.
        m_openFailure = m_session->lastError();
    }
    // An error on the way ends the unit under way, not the station (nor the batch): the station then waits
    // for its adapter to go, and for the next one.
    while (!stopped() && !m_plan.noNewUnit) {
        bool found = false;
        QString error = errorOf([&] {
            found = waitForAdapter();
            if (found)
                provisionUnit();
        });
        if (!error.isEmpty())
            failAfterError(error);
        else if (!found)
            break;
        if (m_plan.once || stopped() || m_interrupted)
            break;
        if (!error.isEmpty() && !m_socket && !m_session->isOpen() && !openQuietly())
            continue; // the port is gone for now: the station says why as it tries again
        error = errorOf([&] { waitUntilGone(); });
        if (!error.isEmpty()) {
            failAfterError(error);
            break; // a port that can't even be asked whether an adapter is there
        }
    }
    m_quiet = false;
    m_session->close();
    m_session.reset();
    emit finished();
}

bool Station::waitForAdapter() {
    m_unitName.clear();
    m_unitPin.clear();
    m_unitShown.clear();
    m_unitClock.invalidate();
    report(StationState::Waiting, {}, m_openFailure);
    QElapsedTimer waited;
    waited.start();
    while (!stopped() && !m_plan.noNewUnit) {
        QElapsedTimer round;
        round.start();
        if (!recordReady()) {
            sleep(static_cast<int>(qMax<qint64>(10, kProbeEveryMs - round.elapsed())));
            continue;
        }
        if (inSocket() && !m_session->isOpen())
            openQuietly();
        // A line of mixed modules finds out each unit's by queries that change nothing.
        const bool answers =
            m_session->isOpen() && (m_plan.module ? m_session->adapterAnswers() : m_session->moduleAnswers());
        if (answers) {
            m_session->log(QStringLiteral("An adapter answers"));
            // The handshake proper, now that something answers.
            if (m_session->greet())
                return true;
            fail(QStringLiteral("the adapter did not answer the handshake"));
            if (m_plan.once)
                return false;
            waitUntilGone();
            report(StationState::Waiting);
            waited.restart();
            continue;
        }
        if (m_plan.waitSeconds >= 0 && waited.elapsed() >= m_plan.waitSeconds * 1000LL) {
            if (m_plan.once)
                fail(QStringLiteral("no adapter answered within %1 s").arg(m_plan.waitSeconds));
            else
                report(StationState::Done, {},
                       QStringLiteral("no adapter within %1 s").arg(m_plan.waitSeconds));
            return false;
        }
        sleep(static_cast<int>(qMax<qint64>(10, kProbeEveryMs - round.elapsed())));
    }
    return false;
}

// Opens the port as the station waits, without the log of each attempt; a port that won't open is said once
// per reason, in the log and the station's state, and again when it opens.
bool Station::openQuietly() {
    m_quiet = true;
    const bool opened =
        m_session->open(m_settings, AdapterSession::Greeting::None) == AdapterSession::OpenResult::Ready;
    m_quiet = false;
    if (opened) {
        m_neverOpened = false;
        if (!std::exchange(m_openFailure, QString()).isEmpty()) {
            m_session->log(QStringLiteral("%1 is open again").arg(m_device));
            report(StationState::Waiting);
        }
        return true;
    }
    if (const QString why = m_session->lastError(); why != m_openFailure) {
        m_openFailure = why;
        m_session->log(why);
        report(StationState::Waiting, {}, why);
    }
    return false;
}

bool Station::inSocket() {
    if (!m_socket)
        return true;
    const QList<SerialDevice> devices = recentSerialDevices();
    const SerialDevice *device = deviceInSocket(devices, *m_socket);
    const QString shared = device ? QString() : sharedSocketText(devices, *m_socket);
    const QString port = device ? device->systemPath : QString();
    if (port != m_device && m_session->isOpen()) {
        m_quiet = true;
        m_session->close();
        m_quiet = false;
    }
    if (!device) {
        // Said once for each new state: empty, or several ports alike.
        const QString why = shared.isEmpty() ? QStringLiteral("No port is in socket %1").arg(*m_socket)
                                             : QStringLiteral("No port is taken: ") + shared;
        if (std::exchange(m_socketWhy, why) != why)
            m_session->log(why);
        m_device.clear();
        return false;
    }
    m_socketWhy.clear();
    if (port != m_device) {
        m_device = port;
        m_settings.portNum = 0;
        m_settings.device = port;
        m_session->log(QStringLiteral("%1 is in socket %2").arg(port, *m_socket));
    }
    return true;
}

void Station::waitUntilGone() {
    bool toldRemote = false;
    while (!stopped() && m_session->isOpen()) {
        QElapsedTimer round;
        round.start();
        // While a remote device is connected, the probe's "AT" would go over the air to it: nothing is sent
        // until its disconnect notice, and then the probe asks again.
        if (m_session->link().inDataMode()) {
            if (!std::exchange(toldRemote, true))
                m_session->log(QStringLiteral("A remote device is connected: nothing is sent until it "
                                              "disconnects"));
            sleep(static_cast<int>(qMax<qint64>(10, kProbeEveryMs - round.elapsed())));
            continue;
        }
        if (!m_session->adapterAnswers())
            break;
        sleep(static_cast<int>(qMax<qint64>(10, kProbeEveryMs - round.elapsed())));
    }
    m_quiet = true; // the port reopens quietly as the station waits, and closes so
    m_session->close();
    m_quiet = false;
    if (!stopped())
        m_session->log(QStringLiteral("The adapter is gone"));
    if (m_unitLog)
        m_unitLog->drop(); // what was said since the unit ended belongs to no unit
}

void Station::report(StationState state, const QString &step, const QString &why, double seconds) {
    StationStatus status;
    status.state = state;
    status.step = step;
    status.address = m_unitShown;
    status.name = m_unitName;
    status.why = why;
    status.seconds = seconds;
    status.device = m_device;
    if (m_plan.record)
        m_plan.record->stationState(m_port, status);
    emit statusChanged(m_port, status);
}

void Station::ended(UnitResult::Outcome outcome, const QString &address, const QString &why, double seconds,
                    const QString &text) {
    UnitResult result;
    result.outcome = outcome;
    result.address = address;
    result.name = m_unitName;
    result.why = why;
    result.seconds = seconds;
    result.text = text;
    if (outcome != UnitResult::Outcome::Failed && m_plan.labels.enabled()) {
        writeUnitLabel(result);
        // The unit stays as it ended; its state says what is missing.
        if (!result.labelWhy.isEmpty())
            report(outcome == UnitResult::Outcome::Ok ? StationState::Ok : StationState::Verified, {},
                   QStringLiteral("label not written: ") + result.labelWhy, seconds);
    }
    emit unitEnded(m_port, result);
    if (m_unitLog) {
        m_unitLog->finish(QStringLiteral("[%1] Unit: %2").arg(m_session->timestampNow(), text).toUtf8());
        tellUnitLogFailure();
    }
}

// A label that can't be written leaves the unit as it is, fine and recorded; its line says what is missing.
void Station::writeUnitLabel(UnitResult &result) {
    if (m_plan.labels.withPin && m_unitPin.isEmpty())
        m_session->log(QStringLiteral("The label shows no PIN: none is known for this unit"));
    QString why;
    if (const std::optional<LabelFiles> files =
            writeLabel(LabelUnit{result.name, result.address, m_unitPin}, m_plan.labels, &why)) {
        m_session->log(QStringLiteral("Label written: %1, %2").arg(files->pdf, files->zpl));
        return;
    }
    ++m_labelFailures;
    result.labelWhy = why;
    m_session->log(QStringLiteral("The label could not be written: ") + why);
    result.text += QStringLiteral("; its label could not be written: ") + why;
}

void Station::fail(const QString &reason) {
    ++m_failures;
    const double seconds = m_unitClock.isValid() ? static_cast<double>(m_unitClock.elapsed()) / 1000.0 : -1;
    report(StationState::Failed, {}, reason, seconds);
    ended(UnitResult::Outcome::Failed, m_unitShown, reason, seconds, QStringLiteral("failed: ") + reason);
}

void Station::failAfterError(const QString &reason) {
    m_quiet = false;
    m_session->log(reason);
    if (m_unitAddress.isEmpty())
        fail(reason);
    else
        endUnit(QStringLiteral("failed: ") + reason);
    // What the port still holds of the unit is dropped with it.
    if (const QString error = errorOf([&] { m_session->close(); }); !error.isEmpty())
        m_session->log(error);
}

QString Station::unitFailure() const {
    if (m_interrupted)
        return QStringLiteral("interrupted");
    if (m_session->portLost())
        return QStringLiteral("the port was lost: ") + m_session->lostReason();
    if (m_session->stoppedByRemote())
        return QStringLiteral("a remote device connected");
    return {};
}

// "bench-7:/dev/ttyUSB0": the PC and the port, as the record's station column names them.
QString Station::stationName() const {
    return QSysInfo::machineHostName() + QLatin1Char(':') + (m_device.isEmpty() ? m_port : m_device);
}

// A wait for the record says who holds its lock, or why its database can't be reached, in the log and the
// station's state; it ends with a stop.
LockWait Station::lockWait() {
    LockWait wait;
    wait.stop = &m_plan.stop;
    wait.waiting = [this](const LockHolder &holder) {
        const QString why = QStringLiteral("the record is locked by ") + holder.text();
        m_session->log(why.at(0).toUpper() + why.mid(1) + QStringLiteral("; waiting"));
        report(StationState::Waiting, {}, why);
    };
    wait.unreachable = [this](const QString &why) {
        m_session->log(QStringLiteral("The database is unreachable: %1; retrying").arg(why));
        report(StationState::Unreachable, {}, why);
    };
    // A replace of the record that waits for another program holding it goes to this station's log.
    wait.notice = [this](const QString &text) { m_session->log(text); };
    return wait;
}

// Before a unit: the record answers, and the results of this PC that wait for it have gone to it. Said once
// as the station waits; false when it is not so (yet).
bool Station::recordReady() {
    if (!m_recordReady) {
        try {
            m_plan.record->ready(lockWait(), m_plan.once ? m_plan.waitSeconds : -1);
        } catch (const RecordError &) {
            // A record that won't do (or a stop): no station starts a unit.
            m_plan.noNewUnit = true;
            throw;
        }
        m_recordReady = true;
        report(StationState::Waiting, {}, m_openFailure);
    }
    if (m_plan.record->waitingResults() == 0)
        return true;
    const QString why = m_plan.record->sendWaitingResults();
    if (why.isEmpty()) {
        m_resultsWaiting = 0;
        report(StationState::Waiting, {}, m_openFailure);
        return true;
    }
    const int waiting = m_plan.record->waitingResults();
    if (std::exchange(m_resultsWaiting, waiting) != waiting)
        m_session->log(QStringLiteral("%1 result%2 of this PC wait%3 for the database: no unit starts until "
                                      "%4 sent (%5)")
                           .arg(waiting)
                           .arg(waiting == 1 ? QString() : QStringLiteral("s"),
                                waiting == 1 ? QStringLiteral("s") : QString(),
                                waiting == 1 ? QStringLiteral("it is") : QStringLiteral("they are"), why));
    report(StationState::Unreachable, {}, why);
    return false;
}

void Station::finishRow(const QString &address, const QString &result, double seconds) {
    const UnitEnd end{address,
                      m_claimId,
                      now(),
                      m_device,
                      stationName(),
                      oneLine(result),
                      secondsText(seconds),
                      m_plan.profileHash,
                      moduleId(m_session->dialect().module)};
    if (!m_plan.record->finish(end, lockWait()))
        m_session->log(QStringLiteral("The database is unreachable: the unit's result waits on this PC "
                                      "until it can take it"));
}

void Station::endUnit(const QString &result) {
    const double seconds = static_cast<double>(m_unitClock.elapsed()) / 1000.0;
    const QString address = std::exchange(m_unitAddress, QString());
    try {
        finishRow(address, result, seconds);
    } catch (const RecordError &e) {
        // This unit fails; the next one tries the record again, and writes nothing to its adapter before its
        // row is written.
        fail(e.message());
        return;
    }
    const QString text =
        QStringLiteral("%1 %2 %3 %4 s").arg(address, m_unitName, result, secondsText(seconds));
    if (result.startsWith(QLatin1String("failed: "))) {
        ++m_failures;
        const QString why = result.mid(8);
        report(StationState::Failed, {}, why, seconds);
        ended(UnitResult::Outcome::Failed, address, why, seconds, text);
    } else {
        report(StationState::Ok, {}, {}, seconds);
        ended(UnitResult::Outcome::Ok, address, {}, seconds, text);
    }
}

void Station::provisionUnit() {
    m_unitClock.start();
    m_unitAddress.clear();
    m_interrupted = false;
    // A unit's module found by detection must take the profile too; nothing but queries went to it.
    try {
        refuseForModule(m_plan.profile, m_session->dialect());
    } catch (const SetupError &e) {
        return fail(e.message);
    }
    report(StationState::Working, QStringLiteral("reading"));
    const ParameterRead before = m_session->read();
    if (const QString why = unitFailure(); !why.isEmpty())
        return fail(why);
    static const QRegularExpression addressForm(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    const QString address = QString::fromLatin1(before.value(Key::Address).text).trimmed().toUpper();
    if (before.unreadable.contains(Key::Address) || before.absent.contains(Key::Address))
        return fail(QStringLiteral("%1 can't tell its address, which the record needs to know the unit")
                        .arg(QLatin1String(m_session->dialect().who)));
    if (before.failed.contains(Key::Address) || !addressForm.match(address).hasMatch())
        return fail(QStringLiteral("the adapter's address could not be read"));
    m_unitShown = address;
    if (m_unitLog) {
        m_unitLog->begin(address);
        tellUnitLogFailure();
    }
    if (stopped())
        return;

    // The name (and PIN) are handed out and the row written in one step (under the file's lock, or in one
    // committed transaction); the row says "interrupted" until the unit ends, which is the truth should this
    // process die meanwhile.
    ClaimAsk ask;
    ask.address = address;
    ask.port = m_device;
    ask.station = stationName();
    ask.time = now();
    ask.profileHash = m_plan.profileHash;
    ask.module = moduleId(m_session->dialect().module);
    ask.reprovision = m_plan.reprovision;
    ask.pattern = m_plan.pattern;
    ask.first = m_plan.first;
    ask.pins = &m_plan.pins;
    UnitClaim claim;
    try {
        claim = m_plan.record->claim(ask, lockWait());
    } catch (const RecordError &e) {
        // Nothing was sent to this adapter: without its row no unit starts. The next one tries again.
        fail(e.message());
        return;
    }
    if (claim.kind == UnitClaim::Kind::NoPinLeft) {
        fail(m_plan.pins.fromFile()
                 ? QStringLiteral("the PIN file has no unused PIN left; nothing was written")
                 : QStringLiteral("no random PIN is left that the record does not hold; "
                                  "nothing was written"));
        m_plan.noNewUnit = true;
        return;
    }
    const QString name = claim.name;
    const std::optional<PinChoice> pin = claim.pin;
    m_claimId = claim.id;
    m_unitName = name;
    m_unitPin = pin ? pin->pin : QByteArray();

    Profile target = m_plan.profile;
    target.set(Key::Name, ControlValue{false, name.toLatin1(), -1});
    // No PIN to hand out leaves the adapter's as it is: a profile's empty PIN (--allow-empty) is never one to
    // send, and a PIN no one can know now can't be compared.
    if (pin && !pin->pin.isEmpty())
        target.set(Key::Pin, ControlValue{false, pin->pin, -1});
    else
        target.remove(Key::Pin);

    if (claim.kind != UnitClaim::Kind::Verify) {
        m_unitAddress = address;
        return writeUnit(target, before);
    }
    const QStringList found = differences(target, {}, before);
    const QString result =
        found.isEmpty() ? QStringLiteral("verified") : kDiffersResult + found.join(QStringLiteral("; "));
    // The row is the latest truth about the unit, a difference too.
    try {
        finishRow(address, result, static_cast<double>(m_unitClock.elapsed()) / 1000.0);
    } catch (const RecordError &e) {
        return fail(e.message());
    }
    const double seconds = static_cast<double>(m_unitClock.elapsed()) / 1000.0;
    if (found.isEmpty()) {
        report(StationState::Verified, {}, {}, seconds);
        ended(UnitResult::Outcome::Verified, address, {}, seconds,
              QStringLiteral("%1 already %2, verified").arg(address, name));
        return;
    }
    for (const QString &d : found)
        m_session->log(d);
    ++m_failures;
    const QString why = QStringLiteral("differs from its record: ") + found.join(QStringLiteral("; "));
    report(StationState::Failed, {}, why, seconds);
    ended(UnitResult::Outcome::Failed, address, why, seconds,
          QStringLiteral("%1 already %2, but it differs from its record: %3; nothing was "
                         "written (--reprovision writes it again)")
              .arg(address, name, found.join(QStringLiteral("; "))));
}

// The unit's settings as the command write writes a profile; every end of it goes to its row.
void Station::writeUnit(const Profile &target, const ParameterRead &before) {
    ProfileWriteHooks hooks;
    hooks.approve = [](const QList<Key> &) { return true; };
    hooks.whyStopped = [this] { return unitFailure(); };
    hooks.reopen = [this](const LineSettings &settings) {
        return m_session->open(settings) == AdapterSession::OpenResult::Ready;
    };
    hooks.verifying = [this] { report(StationState::Working, QStringLiteral("verifying")); };
    hooks.readBack = ProfileWriteHooks::ReadBack::Written;
    const ProfileWriteResult result = writeProfile(*m_session, m_settings, target, before, hooks);
    switch (result.end) {
    case ProfileWriteResult::End::Unread:
        return endUnit(QStringLiteral("failed: no answer ending in OK to: %1")
                           .arg(result.unread.join(QStringLiteral(", "))));
    case ProfileWriteResult::End::NotSent:
    case ProfileWriteResult::End::Stopped:
        return endUnit(QStringLiteral("failed: ") + result.why);
    case ProfileWriteResult::End::ReadBack:
        break;
    }
    endUnit(result.differences.isEmpty()
                ? QStringLiteral("ok")
                : QStringLiteral("failed: verification: ") + result.differences.join(QStringLiteral("; ")));
}
