#include "adaptersession.h"

#include "errors.h"
#include "filterprintable.h"
#include "openfailure.h"
#include "parametersequence.h"
#include "sessionhost.h"
#include "vacomm.h"

#include <QLocale>
#include <QScopeGuard>
#include <QStringList>

#include <cstring>

AdapterSession::AdapterSession(const Timings &timings, const QString &portMapDir,
                               const CaptureFolder &captureFolder, SessionHost &host, ParamForm &form,
                               QObject *parent)
    : QObject(parent), m_timings(timings), m_host(host), m_form(form),
      m_timestamp(TimestampFormat::fromLocale(QLocale::system())) {
    m_comm = new VaComm(m_timings, portMapDir, this);
    m_comm->setObjectName(QStringLiteral("VaComm1"));
    m_link = std::make_unique<CommandLink>(*m_comm, m_capture, static_cast<LinkHost &>(*this), m_timings,
                                           captureFolder);
    m_capture.setHandler([this](const QByteArray &line) { onLine(line); });
    connect(m_comm, &VaComm::received, this, [this](const QByteArray &bytes) { received(bytes); });
    connect(m_comm, &VaComm::closed, this, [this] { m_host.portClosed(); });
    connect(m_comm, &VaComm::lost, this, &AdapterSession::onLost);
}

AdapterSession::~AdapterSession() {
    m_comm->disconnect(this);
    m_link->shutDown();
}

// "[YYYY/MM/DD HH:MM:SS] " and the text, as UTF-8, made in a buffer kept for its room: a fast capture logs
// every line.
void AdapterSession::AddLog(const QString &text) {
    addLogParts(QLatin1String(), text.toUtf8(), {});
}

void AdapterSession::AddLogReceived(QLatin1String prefix, QByteArrayView bytes) {
    addLogParts(prefix, {}, bytes);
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
    m_host.logEntry(entry);
}

AdapterSession::OpenResult AdapterSession::open(const LineSettings &settings, Greeting greeting) {
    bool openedHere = false;
    try {
        AddLog(QStringLiteral("Open com port"));
        m_comm->setSettings(settings);
        m_comm->open();
        openedHere = true;
        // It may be another adapter now: what a read learned before is known no more.
        forgetReadValues(m_form);
        m_lost = false;
        m_lostReason.clear();
        m_capture.setTerminator('\r');
        if (greeting == Greeting::None || greet())
            return OpenResult::Ready;
        if (!m_lost)
            AddLog(noAnswerReason(m_comm->settings(), m_comm->devicePath()));
        shut();
        return OpenResult::NoAnswer;
    } catch (const std::exception &e) {
        AddLog(QStringLiteral("Open com error"));
        m_lastError = QString::fromUtf8(e.what());
        if (dynamic_cast<const EPortOpenError *>(&e))
            AddLog(m_lastError);
        // Never hold a port open that the front end takes for closed.
        if (openedHere)
            shut();
        return OpenResult::Failed;
    }
}

bool AdapterSession::greet() {
    if (m_link->InitDevice()) {
        AddLog(QStringLiteral("Init device success"));
        return true;
    }
    AddLog(QStringLiteral("Init device fail"));
    return false;
}

bool AdapterSession::adapterAnswers() {
    m_quiet = true;
    const auto loud = qScopeGuard([this] { m_quiet = false; });
    return m_link->Probe(QByteArrayLiteral("AT")).end == ReplyEnd::Ok;
}

void AdapterSession::close() {
    if (!m_comm->isOpen())
        return;
    AddLog(QStringLiteral("Close com port"));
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

void AdapterSession::received(const QByteArray &bytes) {
    try {
        m_link->received(bytes);
    } catch (const std::exception &e) {
        m_host.handlingFailed(QString::fromUtf8(e.what()));
    } catch (...) {
        m_host.handlingFailed(QStringLiteral("Unknown error"));
    }
}

void AdapterSession::onLine(const QByteArray &line) {
    // A line taken as data went to the capture file; a front end that asked for data lines gets it too, even
    // when the file failed.
    const bool wasDataMode = m_link->bDataMode();
    const auto passOn = [&] {
        if (m_dataLine && wasDataMode && m_link->bDataMode())
            m_dataLine(FilterPrintable(line));
    };
    try {
        m_link->VaCapture1Message(line);
        passOn();
    } catch (const std::exception &e) {
        passOn();
        m_host.handlingFailed(QString::fromUtf8(e.what()));
    } catch (...) {
        passOn();
        m_host.handlingFailed(QStringLiteral("Unknown error"));
    }
}

void AdapterSession::onLost(const QString &reason) {
    AddLog(QStringLiteral("Port lost: ") + reason);
    m_lost = true;
    m_lostReason = reason;
    m_link->abortWait();
    shut();
    m_host.portLost(reason);
}

void AdapterSession::remoteConnected() {
    // A read or write under way ends at once: its next command, a PIN maybe, would go over the air to the
    // remote device.
    if (m_sequence && !m_stoppedByRemote) {
        m_stoppedByRemote = true;
        AddLog(*m_sequence == ParamDirection::Read
                   ? QStringLiteral("Read stopped: a remote device connected")
                   : QStringLiteral("Write stopped: a remote device connected; nothing more is sent"));
        m_link->abortWait();
    }
    m_host.remoteConnected();
}

void AdapterSession::beginSequence(ParamDirection direction) {
    m_failed.clear();
    m_sequence = direction;
    m_stoppedByRemote = m_link->bDataMode();
    if (m_stoppedByRemote)
        AddLog(direction == ParamDirection::Read
                   ? QStringLiteral("Read stopped: a remote device is connected")
                   : QStringLiteral("Write stopped: a remote device is connected; nothing is sent"));
}

void AdapterSession::endSequence() {
    m_sequence.reset();
    m_step = nullptr;
}

void AdapterSession::shutDown() {
    m_link->shutDown();
}

void AdapterSession::setDataLineHandler(std::function<void(const QByteArray &)> handler) {
    m_dataLine = std::move(handler);
}

ParameterRead AdapterSession::read() {
    return readKeys(everyKey());
}

ParameterRead AdapterSession::readKeys(const QList<Key> &keys) {
    beginSequence(ParamDirection::Read);
    ParameterRead result;
    result.failed = readParameters(*this, m_remembered, keys);
    result.stoppedByRemote = m_stoppedByRemote;
    endSequence();
    for (const Parameter &p : kVocabulary)
        result.values[static_cast<size_t>(p.key)] = m_form.value(p.key);
    // A value left as an earlier read found it, maybe on another adapter, is not written back: the log says
    // which, as the form shows it.
    if (!result.failed.isEmpty() && !m_lost) {
        QStringList keywords;
        for (Key key : std::as_const(result.failed))
            keywords << QLatin1String(parameter(key).keyword);
        AddLog(QStringLiteral("Not read from this adapter : ") + keywords.join(QStringLiteral(", ")) +
               QStringLiteral("; Write leaves them as the adapter has them"));
    }
    return result;
}

int AdapterSession::write() {
    beginSequence(ParamDirection::Write);
    const int steps = writeParameters(*this, m_remembered);
    endSequence();
    return steps;
}

QList<Key> AdapterSession::writeKeys(const QList<Key> &keys) {
    beginSequence(ParamDirection::Write);
    writeSettings(*this, keys);
    endSequence();
    return m_failed;
}

Reply AdapterSession::SendCommand(const QByteArray &command, Secrecy secrecy) {
    // Nothing more goes out of a read or write that a remote connection stopped.
    if (m_sequence && m_stoppedByRemote)
        return {};
    const Reply reply = m_link->SendCommand(command, secrecy);
    if (reply.end != ReplyEnd::Ok && m_step && !m_failed.contains(m_step->key))
        m_failed << m_step->key;
    return reply;
}

Reply AdapterSession::probe(const QByteArray &command) {
    return m_link->Probe(command);
}

void AdapterSession::stepStarted(ParamDirection direction, int step, int total, const char *keyword) {
    m_step = nullptr;
    for (const Parameter &p : kVocabulary) {
        if (std::strcmp(p.keyword, keyword) == 0)
            m_step = &p;
    }
    m_host.stepStarted(direction, step, total, keyword);
}

void AdapterSession::pause() {
    m_link->pause(m_timings.paramPauseMs);
}

bool AdapterSession::confirmSettingChange() {
    return m_host.confirmSettingChange();
}

void AdapterSession::closePortAfterSpeedChange() {
    m_host.closePortAfterSpeedChange();
}
