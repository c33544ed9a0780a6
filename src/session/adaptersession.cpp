#include "adaptersession.h"

#include "filterprintable.h"
#include "openfailure.h"
#include "porterrors.h"
#include "vacomm.h"

#include <QHash>
#include <QLocale>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>

namespace {

// "NAME, PIN": the parameters' keywords, as the log names them.
QString keywordsOf(const QList<Key> &keys) {
    QStringList keywords;
    for (Key key : keys)
        keywords << QLatin1String(parameter(key).keyword);
    return keywords.join(QStringLiteral(", "));
}

} // namespace

AdapterSession::AdapterSession(const Timings &timings, const QString &portMapDir,
                               const CaptureFolder &captureFolder, QObject *parent)
    : QObject(parent), m_timings(timings), m_timestamp(TimestampFormat::fromLocale(QLocale::system())) {
    m_comm = new VaComm(m_timings, portMapDir, this);
    m_comm->setObjectName(QStringLiteral("VaComm1"));
    m_link = new CommandLink(*m_comm, m_timings, captureFolder, this);
    connect(m_link, &CommandLink::logged, this,
            [this](QLatin1String prefix, QByteArrayView bytes) { addLogParts(prefix, {}, bytes); });
    connect(m_link, &CommandLink::loggedText, this, &AdapterSession::log);
    connect(m_link, &CommandLink::remoteConnected, this, &AdapterSession::onRemoteConnected);
    connect(m_link, &CommandLink::dataLine, this, &AdapterSession::dataLine);
    connect(m_link, &CommandLink::handlingFailed, this, &AdapterSession::handlingFailed);
    connect(m_comm, &VaComm::closed, this, &AdapterSession::portClosed);
    connect(m_comm, &VaComm::lost, this, &AdapterSession::onLost);
}

AdapterSession::~AdapterSession() {
    m_comm->disconnect(this);
    m_link->disconnect(this);
    m_link->shutDown();
}

// "[YYYY/MM/DD HH:MM:SS] " and the text, as UTF-8, made in a buffer kept for its room: a fast capture logs
// every line.
void AdapterSession::log(const QString &text) {
    addLogParts(QLatin1String(), text.toUtf8(), {});
}

void AdapterSession::addLogParts(QLatin1String prefix, QByteArrayView utf8, QByteArrayView latin1) {
    if (m_quiet)
        return;
    const QString stamp = m_timestamp.now();
    if (stamp != m_stampText) {
        m_stampText = stamp;
        m_stampUtf8 = QByteArrayLiteral("[") + stamp.toUtf8() + QByteArrayLiteral("] ");
    }
    QByteArray &entry = m_entry;
    entry.resize(0); // keeps its room: no allocation per entry
    entry.reserve(m_stampUtf8.size() + prefix.size() + utf8.size() + 2 * latin1.size());
    entry.append(m_stampUtf8).append(prefix.data(), prefix.size()).append(utf8);
    // Received bytes are Latin-1 characters; those from 0x80 up take two bytes in UTF-8.
    qsizetype plain = 0; // start of the run of 7-bit bytes not yet appended
    for (qsizetype i = 0; i < latin1.size(); ++i) {
        const auto u = static_cast<unsigned char>(latin1[i]);
        if (u < 0x80)
            continue;
        entry.append(latin1.data() + plain, i - plain);
        entry.append(static_cast<char>(0xC0 | (u >> 6))).append(static_cast<char>(0x80 | (u & 0x3F)));
        plain = i + 1;
    }
    entry.append(latin1.data() + plain, latin1.size() - plain);
    emit logEntry(entry);
}

AdapterSession::OpenResult AdapterSession::open(const LineSettings &settings, Greeting greeting) {
    bool openedHere = false;
    try {
        log(QStringLiteral("Open com port"));
        m_comm->setSettings(settings);
        m_comm->open();
        openedHere = true;
        m_lost = false;
        m_lostReason.clear();
        m_link->portOpened();
        // It may be another adapter now: what a read learned before is known no more.
        emit portOpened();
        if (greeting == Greeting::None || greet())
            return OpenResult::Ready;
        if (!m_lost)
            log(noAnswerReason(m_comm->settings(), m_comm->devicePath()));
        shut();
        return OpenResult::NoAnswer;
    } catch (const std::exception &e) {
        log(QStringLiteral("Open com error"));
        m_lastError = QString::fromUtf8(e.what());
        if (dynamic_cast<const EPortOpenError *>(&e))
            log(m_lastError);
        // Never hold a port open that the front end takes for closed.
        if (openedHere)
            shut();
        return OpenResult::Failed;
    }
}

bool AdapterSession::greet() {
    if (isModule() ? greetModule() : m_link->greet()) {
        log(QStringLiteral("Init device success"));
        return true;
    }
    log(QStringLiteral("Init device fail"));
    return false;
}

bool AdapterSession::adapterAnswers() {
    m_quiet = true;
    const auto loud = qScopeGuard([this] { m_quiet = false; });
    if (isModule()) {
        const ModuleCommand hello = m_dialect->hello();
        const Reply reply =
            transmit(hello, hello.completion == Completion::Quiet ? 0 : m_timings.probeWaitMs);
        return reply.end == ReplyEnd::Ok && m_dialect->accepted(hello, reply.raw);
    }
    return m_link->probe(QByteArrayLiteral("AT")).end == ReplyEnd::Ok;
}

bool AdapterSession::moduleAnswers() {
    m_quiet = true;
    const auto loud = qScopeGuard([this] { m_quiet = false; });
    return identify().result().has_value();
}

Reply AdapterSession::transmit(const ModuleCommand &command, int waitMs) {
    Transmission t;
    t.text = command.text;
    t.lineEnd = command.lineEnd;
    t.paced = command.paced;
    switch (command.completion) {
    case Completion::OkLine:
        t.completion = isModule() ? ReplyCompletion::OkOrCodedError : ReplyCompletion::OkLine;
        break;
    case Completion::AnyLine:
        t.completion = ReplyCompletion::AnyLine;
        break;
    case Completion::Quiet:
        t.completion = ReplyCompletion::Quiet;
        break;
    }
    if (command.secretFrom >= 0)
        t.shown = command.text.left(command.secretFrom) + "****";
    t.secretReply = command.secretReply;
    if (command.completion == Completion::Quiet)
        t.expected = command.confirm;
    t.waitMs = waitMs > 0 ? waitMs : (isModule() ? m_timings.moduleReplyWaitMs : m_timings.replyWaitMs);
    return m_link->transmit(t);
}

// "AT" as the module takes it, then its version, which tells the firmware and so the dialect's variant.
// "AT" as the module takes it (each of its family's framings in turn: some firmware speaks another family's
// syntax), then its version, which tells the firmware and so the dialect's variant.
bool AdapterSession::greetModule() {
    m_verdict.clear();
    m_firmware.clear();
    const Module module = m_dialect->module;
    QList<const Dialect *> framings{m_dialect};
    for (Firmware f : {Firmware::Hc05V2, Firmware::Hc05V3, Firmware::Hc06Linvor, Firmware::Hc06Hc05Syntax,
                       Firmware::Jdy31, Firmware::Hm10, Firmware::Hm10Clone}) {
        const Dialect &d = dialectOf(f);
        const bool known = std::any_of(framings.begin(), framings.end(),
                                       [&](const Dialect *k) { return k->framing == d.framing; });
        if (moduleOf(f) == module && !known)
            framings << &d;
    }
    bool answered = false;
    bool unended = false; // an unended "AT" went out: a line-ended module may hold it
    for (const Dialect *d : std::as_const(framings)) {
        const ModuleCommand hello = d->hello();
        if (unended && !hello.lineEnd.isEmpty()) {
            ModuleCommand clear = d->frame({});
            clear.completion = Completion::Quiet;
            transmit(clear, m_timings.probeWaitMs);
        }
        unended = hello.lineEnd.isEmpty();
        const Reply reply = transmit(hello);
        if (reply.end == ReplyEnd::Ok && d->accepted(hello, reply.raw)) {
            m_dialect = d;
            answered = true;
            break;
        }
    }
    if (!answered) {
        if (m_dialect->atModeSpeed() > 0 && settings().baudrate != m_dialect->atModeSpeed())
            log(QStringLiteral("No answer: %1 answers AT commands at %2 bit/s only, in AT mode")
                    .arg(QLatin1String(m_dialect->who))
                    .arg(m_dialect->atModeSpeed()));
        else if (m_dialect->atModeSpeed() > 0)
            log(m_verdict = QStringLiteral("No answer at %1 bit/s: the module is not in AT mode. Hold the "
                                           "button on the module while powering it, or wire KEY/EN high")
                                .arg(m_dialect->atModeSpeed()));
        return false;
    }
    for (const ModuleCommand &query : versionQueries(module)) {
        // Only the version queries of the framing that answered: another one's would confuse the module, and
        // nothing of another framing's needs clearing.
        if (query.answerIgnored || query.lineEnd != m_dialect->lineEnd)
            continue;
        const Reply version = transmit(query);
        if (const std::optional<Firmware> firmware = firmwareFromVersion(module, version.raw)) {
            m_dialect = &dialectOf(*firmware);
            m_firmware = firmwareText(version.raw);
            log(QStringLiteral("Module : %1, firmware %2")
                    .arg(moduleTitle(module), QString::fromLatin1(m_firmware)));
            break;
        }
    }
    return true;
}

AdapterSession::OpenResult AdapterSession::openModule(LineSettings settings, std::optional<Module> module,
                                                      const QList<int> &speeds) {
    const QList<int> tried = speeds.isEmpty() ? QList<int>{settings.baudrate} : speeds;
    OpenResult result = OpenResult::NoAnswer;
    for (int speed : tried) {
        settings.baudrate = speed;
        setDialect(module ? defaultDialect(*module) : dialectOf(Firmware::Rs232));
        m_verdict.clear();
        result = open(settings, module ? Greeting::Handshake : Greeting::None);
        if (result == OpenResult::Failed || m_lost)
            return OpenResult::Failed;
        if (module) {
            if (result == OpenResult::Ready)
                return result;
            continue;
        }
        const Detection detection = identify();
        m_verdict = detection.verdict();
        // The adapter found by its reply to the probes still wants its own greeting.
        if (detection.result() && (isModule() || greet()))
            return OpenResult::Ready;
        if (isOpen())
            close();
        if (!detection.silent())
            return OpenResult::NoAnswer;
    }
    return result == OpenResult::Ready ? OpenResult::NoAnswer : result;
}

Detection AdapterSession::identify() {
    Detection detection;
    m_firmware.clear();
    while (const std::optional<ModuleCommand> probe = detection.next()) {
        const bool quiet = probe->completion == Completion::Quiet;
        const Reply reply = transmit(*probe, quiet ? m_timings.moduleReplyWaitMs : m_timings.probeWaitMs);
        if (!isOpen() || m_link->inDataMode())
            break;
        if (probe->text.contains("VER") && !reply.raw.isEmpty())
            m_firmware = firmwareText(reply.raw);
        detection.answer(reply.raw);
    }
    if (const std::optional<Firmware> firmware = detection.result())
        m_dialect = &dialectOf(*firmware);
    log(detection.verdict());
    return detection;
}

void AdapterSession::close() {
    if (!m_comm->isOpen())
        return;
    log(QStringLiteral("Close com port"));
    shut();
}

// The closing path after its log line: the port closes (its close event reaches the host), the capture file
// is closed and data mode ends.
void AdapterSession::shut() {
    m_comm->close();
    m_link->portClosed();
}

bool AdapterSession::isOpen() const {
    return m_comm->isOpen();
}

const LineSettings &AdapterSession::settings() const {
    return m_comm->settings();
}

QString AdapterSession::devicePath() const {
    return m_comm->devicePath();
}

void AdapterSession::onLost(const QString &reason) {
    log(QStringLiteral("Port lost: ") + reason);
    m_lost = true;
    m_lostReason = reason;
    m_link->abortWait();
    shut();
    emit lost(reason);
}

void AdapterSession::onRemoteConnected() {
    // A read or write under way ends at once: its next command, a PIN maybe, would go over the air to the
    // remote device.
    if (m_sequence && !m_stoppedByRemote) {
        m_stoppedByRemote = true;
        log(*m_sequence == ParamDirection::Read
                ? QStringLiteral("Read stopped: a remote device connected")
                : QStringLiteral("Write stopped: a remote device connected; nothing more is sent"));
        m_link->abortWait();
    }
    emit remoteConnected();
}

void AdapterSession::beginSequence(ParamDirection direction) {
    m_sequence = direction;
    m_stoppedByRemote = m_link->inDataMode();
    if (m_stoppedByRemote)
        log(direction == ParamDirection::Read
                ? QStringLiteral("Read stopped: a remote device is connected")
                : QStringLiteral("Write stopped: a remote device is connected; nothing is sent"));
}

void AdapterSession::endSequence() {
    m_sequence.reset();
    m_write.reset();
}

void AdapterSession::shutDown() {
    m_link->shutDown();
}

ParameterRead AdapterSession::read(const ParamValues &shown) {
    return readKeys(everyKey(), shown);
}

ParameterRead AdapterSession::readKeys(const QList<Key> &keys, const ParamValues &shown) {
    if (isModule())
        return readModule(keys, shown);
    beginSequence(ParamDirection::Read);
    ParameterRead result;
    for (const Parameter &p : kVocabulary)
        result.values[static_cast<size_t>(p.key)] = shown.value(p.key);
    int step = 0;
    const int total = static_cast<int>(std::count_if(
        kVocabulary.begin(), kVocabulary.end(), [&](const Parameter &p) { return keys.contains(p.key); }));
    for (const Parameter &p : kVocabulary) {
        if (!keys.contains(p.key))
            continue;
        ControlValue &value = result.values[static_cast<size_t>(p.key)];
        if (m_stoppedByRemote) {
            // A read decides again what is known: what it never asked is not known from this adapter.
            result.failed << p.key;
            emit valueNotRead(p.key, notReadReason(p.key));
            continue;
        }
        emit stepStarted(ParamDirection::Read, ++step, total, p.key);
        const Reply reply =
            m_link->send(queryCommand(p), p.key == Key::Pin ? Secrecy::Secret : Secrecy::Plain);
        if (reply.end == ReplyEnd::Ok && !m_stoppedByRemote) {
            value = applyRule(p.rule, reply.text, value);
            emit valueRead(p.key, value);
        } else {
            result.failed << p.key;
            emit valueNotRead(p.key, notReadReason(p.key));
        }
        remember(m_remembered, p.key, value);
        if (readPausesAfter(p.key, keys) && !m_stoppedByRemote)
            pause();
    }
    result.stoppedByRemote = m_stoppedByRemote;
    endSequence();
    // A value left as an earlier read found it, maybe on another adapter, is not written back: the log says
    // which, as the form shows it.
    if (!result.failed.isEmpty() && !m_lost) {
        log(QStringLiteral("Not read from this adapter : ") + keywordsOf(result.failed) +
            QStringLiteral("; Write leaves them as the adapter has them"));
    }
    return result;
}

int AdapterSession::beginWrite(const ParamValues &targets) {
    beginSequence(ParamDirection::Write);
    // A module's write sends only what it has.
    ParamValues sent = targets;
    if (isModule()) {
        for (const Parameter &p : kVocabulary) {
            if (!m_dialect->writable(p.key))
                sent.remove(p.key);
        }
    }
    m_writeTargets = sent;
    m_writeSent.clear();
    m_write.emplace(sent, m_remembered);
    return m_write->total();
}

WriteAction AdapterSession::continueWrite() {
    while (m_write && !m_stoppedByRemote) {
        const WriteAction action = m_write->next();
        switch (action.kind) {
        case WriteAction::Kind::Step:
            emit stepStarted(ParamDirection::Write, action.step, action.total, action.key);
            break;
        case WriteAction::Kind::Send:
            if (isModule())
                sendModuleSetting(action.key, m_writeTargets, m_writeSent);
            else
                m_link->send(action.command, action.key == Key::Pin ? Secrecy::Secret : Secrecy::Plain);
            break;
        case WriteAction::Kind::Pause:
            if (!isModule())
                pause();
            break;
        case WriteAction::Kind::Ask: {
            WriteAction ask = action;
            ask.consequence = m_dialect->consequence(action.key, m_writeTargets.value(action.key));
            return ask;
        }
        case WriteAction::Kind::ClosePort:
            // A module that takes a new speed only after a restart, or keeps its own in AT mode, still
            // answers at the old one.
            if (isModule() && !m_dialect->speedAppliesAtOnce())
                break;
            return action;
        case WriteAction::Kind::End:
            endSequence();
            return action;
        }
    }
    // Nothing more goes out of a write that a remote connection stopped.
    endSequence();
    return {};
}

void AdapterSession::answerWrite(bool yes) {
    if (m_write)
        m_write->answer(yes);
}

QList<Key> AdapterSession::writeKeys(const ParamValues &targets, const QList<Key> &keys) {
    if (isModule())
        return writeModule(targets, keys);
    beginSequence(ParamDirection::Write);
    QList<Key> failed;
    const QList<Key> order = settingsOrder(keys);
    int step = 0;
    for (Key key : order) {
        if (m_stoppedByRemote)
            break;
        emit stepStarted(ParamDirection::Write, ++step, static_cast<int>(order.size()), key);
        const QByteArray command = setCommand(key, targets.value(key));
        if (!command.isEmpty() &&
            m_link->send(command, key == Key::Pin ? Secrecy::Secret : Secrecy::Plain).end != ReplyEnd::Ok)
            failed << key;
        pause();
    }
    endSequence();
    return failed;
}

Reply AdapterSession::sendCommand(const QByteArray &command, Secrecy secrecy) {
    // Nothing more goes out of a read or write that a remote connection stopped.
    if (m_sequence && m_stoppedByRemote)
        return {};
    return m_link->send(command, secrecy);
}

Reply AdapterSession::probe(const QByteArray &command) {
    return m_link->probe(command);
}

void AdapterSession::pause() {
    m_link->pause(m_timings.paramPauseMs);
}

// A module's settings, each by its own query; what it lacks or can't tell is said, never guessed. A module
// answers when its reply is whole: no pause is needed between its commands.
ParameterRead AdapterSession::readModule(const QList<Key> &keys, const ParamValues &shown) {
    beginSequence(ParamDirection::Read);
    ParameterRead result;
    for (const Parameter &p : kVocabulary)
        result.values[static_cast<size_t>(p.key)] = shown.value(p.key);
    QList<Key> asked;
    for (const Parameter &p : kVocabulary) {
        if (!keys.contains(p.key))
            continue;
        if (!m_dialect->has(p.key))
            result.absent << p.key;
        else if (!m_dialect->readable(p.key))
            result.unreadable << p.key;
        else
            asked << p.key;
    }
    for (Key key : std::as_const(result.unreadable))
        emit valueNotRead(key, m_dialect->whyNot(key, false));
    QHash<QByteArray, Reply> answers;
    int step = 0;
    for (Key key : std::as_const(asked)) {
        if (m_stoppedByRemote || !isOpen()) {
            result.failed << key;
            emit valueNotRead(key, notReadReason(key));
            continue;
        }
        emit stepStarted(ParamDirection::Read, ++step, static_cast<int>(asked.size()), key);
        const ModuleCommand query = *m_dialect->query(key);
        // One reply may carry several settings (an HC-05's AT+UART?): it is asked once per read.
        if (!answers.contains(query.text))
            answers.insert(query.text, transmit(query));
        const Reply reply = answers.value(query.text);
        const std::optional<ControlValue> value =
            reply.end == ReplyEnd::Ok ? m_dialect->parse(key, reply.raw) : std::nullopt;
        if (value && !m_stoppedByRemote) {
            result.values[static_cast<size_t>(key)] = *value;
            emit valueRead(key, *value);
        } else {
            result.failed << key;
            emit valueNotRead(key, reply.end == ReplyEnd::Ok
                                       ? m_dialect->parseFailure(key, reply.raw)
                                       : QStringLiteral("not read from this module: no answer to ") +
                                             QString::fromLatin1(query.text));
        }
        remember(m_remembered, key, result.values[static_cast<size_t>(key)]);
    }
    result.stoppedByRemote = m_stoppedByRemote;
    endSequence();
    if (!result.unreadable.isEmpty()) {
        log(QStringLiteral("Not readable from this module : ") + keywordsOf(result.unreadable));
    }
    if (!result.failed.isEmpty() && !m_lost) {
        log(QStringLiteral("Not read from this module : ") + keywordsOf(result.failed));
    }
    return result;
}

// The module's set command of one setting, unless one sent before carried it already (an HC-05 sets speed,
// stop bits and parity in one command); whether the module took it.
bool AdapterSession::sendModuleSetting(Key key, const ParamValues &targets, QList<QByteArray> &sent) {
    if (!m_dialect->writable(key)) {
        log(QStringLiteral("%1 not written: %2")
                .arg(QLatin1String(parameter(key).keyword), m_dialect->whyNot(key, true)));
        return false;
    }
    const std::optional<ModuleCommand> command = m_dialect->set(key, targets.value(key), targets);
    if (!command) {
        const QString why = m_dialect->refusal(key, targets.value(key));
        log(QStringLiteral("%1 not written: %2")
                .arg(QLatin1String(parameter(key).keyword),
                     why.isEmpty() ? QStringLiteral("the module's other serial settings are not known")
                                   : why));
        return false;
    }
    if (sent.contains(command->text))
        return true;
    sent << command->text;
    const Reply reply = transmit(*command);
    return reply.end == ReplyEnd::Ok && m_dialect->accepted(*command, reply.raw);
}

QList<Key> AdapterSession::writeModule(const ParamValues &targets, const QList<Key> &keys) {
    beginSequence(ParamDirection::Write);
    QList<Key> failed;
    QList<QByteArray> sent;
    const QList<Key> order = settingsOrder(keys);
    int step = 0;
    for (Key key : order) {
        if (m_stoppedByRemote || !isOpen())
            break;
        emit stepStarted(ParamDirection::Write, ++step, static_cast<int>(order.size()), key);
        if (!sendModuleSetting(key, targets, sent))
            failed << key;
    }
    endSequence();
    return failed;
}
