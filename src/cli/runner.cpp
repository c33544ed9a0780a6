#include "runner.h"

#include "portdiscovery.h"
#include "portmap.h"
#include "vocabulary.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTextStream>

std::optional<int> comNumber(const QString &text) {
    static const QRegularExpression re(QStringLiteral("^COM([0-9]{1,2})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int n = m.captured(1).toInt();
    if (n < 1 || n > kPortCount)
        return std::nullopt;
    return n;
}

Runner::~Runner() = default;

QString Runner::portMapDir() const {
    return isSet("port-map") ? value("port-map") : m_ctx.portMapDir;
}

void Runner::printError(const QString &message) const {
    m_ctx.err << QStringLiteral("quillor-cli: ") << message << Qt::endl;
}

void Runner::logEntry(QByteArrayView entry) {
    m_ctx.err << QString::fromUtf8(entry) << Qt::endl;
}

void Runner::handlingFailed(const QString &message) {
    // The window shows this in its error box and carries on; here it goes to the log, and a capture ends.
    m_session->AddLog(message);
    if (m_captureError.isEmpty())
        m_captureError = message;
    if (m_capturing)
        m_capturing->exit(kExitCapture);
}

void Runner::portLost(const QString &) {
    if (m_capturing)
        m_capturing->exit(kExitPort);
}

LineSettings Runner::lineSettings(const QString &port) const {
    LineSettings s;
    if (const std::optional<int> n = comNumber(port))
        s.portNum = *n;
    else if (isDevicePath(port))
        s.device = port;
    else
        throw CliFailure{kExitUsage, QStringLiteral("PORT must be COM1 to COM%1 or a device path, not \"%2\"")
                                         .arg(kPortCount)
                                         .arg(port)};

    if (isSet("speed")) {
        const QString speed = value("speed");
        if (!wordList(kSpeedRates).contains(speed))
            throw CliFailure{
                kExitUsage, QStringLiteral("--speed must be one of the eleven rates, not \"%1\"").arg(speed)};
        s.baudrate = speed.toInt();
    }
    if (isSet("parity")) {
        const qsizetype p = wordList(kParityWords, true).indexOf(value("parity"));
        if (p < 0)
            throw CliFailure{kExitUsage, QStringLiteral("--parity must be none, odd or even")};
        s.parity = static_cast<Parity>(p);
    }
    if (isSet("stop")) {
        const qsizetype stop = wordList(kStopBitWords).indexOf(value("stop"));
        if (stop < 0)
            throw CliFailure{kExitUsage, QStringLiteral("--stop must be 1 or 2")};
        s.stopbits = static_cast<StopBits>(stop);
    }
    s.outCtsFlow = isSet("flow");
    s.outDsrFlow = s.outCtsFlow;
    return s;
}

AdapterSession &Runner::openSession(const LineSettings &settings, AdapterSession::Greeting greeting,
                                    const QString &captureDir) {
    // Ctrl-C, kill and the end of the session end a command in order: waits end, the capture file is closed,
    // the port (and its lock) is released.
    m_signals = std::make_unique<TerminationSignals>();
    m_session = std::make_unique<AdapterSession>(m_ctx.timings, portMapDir(), CaptureFolder(captureDir),
                                                 static_cast<SessionHost &>(*this), m_form);
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRequested, m_session.get(),
                     [this](int) {
                         m_interrupted = true;
                         m_session->AddLog(QStringLiteral("Interrupted"));
                         m_session->shutDown();
                         if (m_capturing)
                             m_capturing->exit(kExitDone);
                     });
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRepeated, m_session.get(), [this](int) {
        m_session->AddLog(QStringLiteral("Interrupted again: ignored while the command ends in order"));
    });
    reopen(settings, greeting);
    return *m_session;
}

void Runner::reopen(const LineSettings &settings, AdapterSession::Greeting greeting) {
    const AdapterSession::OpenResult result = m_session->open(settings, greeting);
    if (result == AdapterSession::OpenResult::Failed && !m_session->portLost())
        throw CliFailure{kExitPort, m_session->lastError()};
    failIfInterruptedOrLost();
    if (result == AdapterSession::OpenResult::NoAnswer)
        throw CliFailure{kExitNoAnswer, QStringLiteral("the adapter did not answer the handshake")};
}

void Runner::failIfInterruptedOrLost() const {
    if (m_interrupted)
        throw CliFailure{kExitNoAnswer, QStringLiteral("interrupted")};
    if (m_session && m_session->portLost())
        throw CliFailure{kExitPort, QStringLiteral("the port was lost: ") + m_session->lostReason()};
    // What would follow goes over the air to the remote device: nothing more is sent.
    if (m_session && m_session->stoppedByRemote())
        throw CliFailure{kExitNoAnswer,
                         QStringLiteral("a remote device connected; nothing more was sent to the adapter")};
}

ParameterRead Runner::readAll() {
    m_form.clear();
    const ParameterRead r = m_session->read();
    failIfInterruptedOrLost();
    return r;
}
