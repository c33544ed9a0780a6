/*
 * Runs the serial port and the command link without a window and keeps the parameter values in a
 * plain array. Bytes from the port go to the link, and lines from the splitter arrive at onLine(),
 * which hands data lines to the handler. During a read or a write the session hosts the parameter
 * sequence: m_form holds the values, m_step the parameter under way and m_failed the keys whose
 * command did not end in Ok.
 */
#include "adaptersession.h"

#include "filterprintable.h"
#include "openfailure.h"
#include "parametersequence.h"
#include "vacomm.h"

#include <QLocale>
#include <QTextStream>
#include <QThread>

#include <cstring>

AdapterSession::AdapterSession(const Timings &timings, const QString &portMapDir, const QString &captureDir,
                               QTextStream &log, QObject *parent)
    : QObject(parent), m_timings(timings), m_log(log),
      m_timestamp(TimestampFormat::fromLocale(QLocale::system())) {
    m_comm = new VaComm(m_timings, portMapDir, this);
    // The cast has to be made here: LinkHost is a private base, so make_unique could not convert
    // the session itself.
    m_link = std::make_unique<CommandLink>(*m_comm, m_capture, static_cast<LinkHost &>(*this), m_timings,
                                           captureDir);
    m_capture.setHandler([this](const QByteArray &line) { onLine(line); });
    connect(m_comm, &VaComm::received, this, [this](const QByteArray &bytes) { received(bytes); });
    connect(m_comm, &VaComm::lost, this, &AdapterSession::onLost);
}

AdapterSession::~AdapterSession() {
    // m_comm is a child object, deleted by the QObject base after m_link and m_capture are gone. A
    // signal from it by then would reach destroyed members.
    m_comm->disconnect(this);
    m_link->shutDown();
}

void AdapterSession::AddLog(const QString &text) {
    m_log << QLatin1Char('[') << m_timestamp.now() << QStringLiteral("] ") << text << Qt::endl;
}

void AdapterSession::open(const LineSettings &settings) {
    AddLog(QStringLiteral("Open com port"));
    m_comm->setSettings(settings);
    m_comm->open();
    m_capture.setTerminator('\r');
    m_lost = false;
}

bool AdapterSession::handshake() {
    if (m_link->InitDevice()) {
        AddLog(QStringLiteral("Init device success"));
        return true;
    }
    AddLog(QStringLiteral("Init device fail"));
    // After a loss onLost() has already logged the reason, so advice on settings would mislead.
    if (!m_lost)
        AddLog(noAnswerReason(m_comm->settings(), m_comm->devicePath()));
    return false;
}

void AdapterSession::close() {
    if (!m_comm->isOpen())
        return;
    AddLog(QStringLiteral("Close com port"));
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

void AdapterSession::onLine(const QByteArray &line) {
    // What the link takes for a data line (it went to the capture file) is a result: it goes on to stdout.
    const bool wasDataMode = m_link->bDataMode();
    // The mode must hold before and after the line is handled, so a line that switches data mode
    // on or off is not passed on.
    const auto passOn = [&] {
        if (wasDataMode && m_link->bDataMode() && m_dataLine)
            m_dataLine(FilterPrintable(line));
    };
    try {
        m_link->VaCapture1Message(line);
        passOn();
    } catch (const std::exception &e) {
        // The window shows this in its error box and carries on; here it goes to the log.
        AddLog(QString::fromUtf8(e.what()));
        // The exception skipped the call above; the line is still a result.
        passOn();
    }
}

void AdapterSession::received(const QByteArray &bytes) {
    try {
        m_link->received(bytes);
    } catch (const std::exception &e) {
        AddLog(QString::fromUtf8(e.what()));
    }
}

void AdapterSession::onLost(const QString &reason) {
    AddLog(QStringLiteral("Port lost: ") + reason);
    // Set before abortWait(), so that a handshake() ending because of it already sees the loss.
    m_lost = true;
    m_lostReason = reason;
    m_link->abortWait();
    m_comm->close();
    m_link->portClosed();
    emit lost(reason);
}

void AdapterSession::shutDown() {
    m_link->shutDown();
}

void AdapterSession::setDataLineHandler(std::function<void(const QByteArray &)> handler) {
    m_dataLine = std::move(handler);
}

ParameterRead AdapterSession::readAll() {
    m_form.fill(ControlValue{});
    m_failed.clear();
    RememberedSettings remembered;
    readParameters(*this, remembered);
    m_step = nullptr;
    return ParameterRead{m_form, m_failed};
}

QList<Key> AdapterSession::write(const std::array<ControlValue, 13> &values, const QList<Key> &keys) {
    m_form = values;
    m_failed.clear();
    writeSettings(*this, keys);
    m_step = nullptr;
    return m_failed;
}

Reply AdapterSession::send(const QByteArray &command, Secrecy secrecy) {
    return m_link->SendCommand(command, secrecy);
}

Reply AdapterSession::probe(const QByteArray &command) {
    return m_link->Probe(command);
}

Reply AdapterSession::SendCommand(const QByteArray &command, Secrecy secrecy) {
    const Reply reply = m_link->SendCommand(command, secrecy);
    // A step may send several commands; its key is listed once. Outside a step m_step is null and
    // nothing is recorded.
    if (reply.end != ReplyEnd::Ok && m_step && !m_failed.contains(m_step->key))
        m_failed << m_step->key;
    return reply;
}

void AdapterSession::stepStarted(ParamDirection, int, int, const char *keyword) {
    // An unknown keyword leaves no step, so failures are not charged to the previous parameter.
    m_step = nullptr;
    for (const Parameter &p : kVocabulary) {
        if (std::strcmp(p.keyword, keyword) == 0)
            m_step = &p;
    }
}

void AdapterSession::pause() {
    // This blocks the thread: its event loop handles nothing until the pause is over.
    QThread::msleep(static_cast<unsigned long>(m_timings.paramPauseMs));
}

ControlValue AdapterSession::value(Key key) const {
    return m_form[static_cast<size_t>(key)];
}

void AdapterSession::setValue(Key key, const ControlValue &value) {
    m_form[static_cast<size_t>(key)] = value;
}

QByteArray AdapterSession::commandText(Key key) const {
    return m_form[static_cast<size_t>(key)].text;
}
