#include "runner.h"

#include "filterprintable.h"
#include "portdiscovery.h"
#include "portmap.h"
#include "vocabulary.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTextStream>

Runner::~Runner() = default;

QString Runner::portMapDir() const {
    return isSet("port-map") ? value("port-map") : m_ctx.portMapDir;
}

void Runner::printError(const QString &message) const {
    m_ctx.err << QStringLiteral("quillor-cli: ") << message << Qt::endl;
}

// What the adapter sent is shown, never obeyed by the terminal.
void Runner::logEntry(QByteArrayView entry) {
    m_ctx.err << QString::fromUtf8(visibleControls(entry)) << Qt::endl;
}

void Runner::handlingFailed(const QString &message) {
    // The window shows this in its error box and carries on; here it goes to the log, and a capture ends.
    m_session->log(message);
    if (m_captureError.isEmpty())
        m_captureError = message;
    if (m_capturing)
        m_capturing->exit(kExitCapture);
}

void Runner::portLost() {
    if (m_capturing)
        m_capturing->exit(kExitPort);
}

LineSettings Runner::lineSettings(const QString &port) const {
    return lineSettingsFor(port, lineWordsFromParser(m_parser));
}

AdapterSession &Runner::openSession(const LineSettings &settings, AdapterSession::Greeting greeting,
                                    const QString &captureDir) {
    // Ctrl-C, kill and the end of the session end a command in order: waits end, the capture file is closed,
    // the port (and its lock) is released.
    m_signals = std::make_unique<TerminationSignals>();
    m_session = std::make_unique<AdapterSession>(m_ctx.timings, portMapDir(), CaptureFolder(captureDir));
    AdapterSession *s = m_session.get();
    QObject::connect(s, &AdapterSession::logEntry, s, [this](QByteArrayView entry) { logEntry(entry); });
    QObject::connect(s, &AdapterSession::handlingFailed, s,
                     [this](const QString &message) { handlingFailed(message); });
    QObject::connect(s, &AdapterSession::lost, s, [this] { portLost(); });
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRequested, m_session.get(),
                     [this](int) {
                         m_interrupted = true;
                         m_session->log(QStringLiteral("Interrupted"));
                         m_session->shutDown();
                         if (m_capturing)
                             m_capturing->exit(kExitDone);
                     });
    QObject::connect(m_signals.get(), &TerminationSignals::terminationRepeated, m_session.get(), [this](int) {
        m_session->log(QStringLiteral("Interrupted again: ignored while the command ends in order"));
    });
    // The module the user names, or the one the detection finds; at the speed given or at each in turn.
    const LineWords words = m_words.value_or(lineWordsFromParser(m_parser));
    const std::optional<Module> module = moduleFor(words);
    if (greeting == AdapterSession::Greeting::None) {
        m_session->setDialect(defaultDialect(module.value_or(Module::Rs232)));
        reopen(settings, greeting);
    } else {
        opened(m_session->openModule(settings, module, speedsToTry(words)));
    }
    return *m_session;
}

void Runner::reopen(const LineSettings &settings, AdapterSession::Greeting greeting) {
    opened(greeting == AdapterSession::Greeting::None
               ? m_session->open(settings, greeting)
               : m_session->openModule(settings, m_session->dialect().module));
}

void Runner::opened(AdapterSession::OpenResult result) {
    if (result == AdapterSession::OpenResult::Failed && !m_session->portLost())
        throw CliFailure{kExitPort, m_session->lastError()};
    failIfInterruptedOrLost();
    if (result == AdapterSession::OpenResult::NoAnswer)
        throw CliFailure{kExitNoAnswer, m_session->lastVerdict().isEmpty()
                                            ? QStringLiteral("the adapter did not answer the handshake")
                                            : m_session->lastVerdict()};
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
    const ParameterRead r = m_session->read();
    failIfInterruptedOrLost();
    return r;
}
