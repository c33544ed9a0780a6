#include "commandlink.h"

#include "errors.h"
#include "filterprintable.h"
#include "vacomm.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

namespace {

constexpr int kWaitEnded = 1; // exit code of a reply wait ended by us, as opposed to the application quitting
const QByteArray kMask = "****";

// "PIN=1234" shows as "PIN=****"; a query shows as it is.
QByteArray maskedCommand(const QByteArray &command) {
    const qsizetype eq = command.indexOf('=');
    if (eq < 0 || command.endsWith("=?"))
        return command;
    return command.left(eq + 1) + kMask;
}

// "1234OK" shows as "****OK".
QByteArray maskedReply(const QByteArray &reply) {
    QByteArray tail;
    for (const char *mark : {"OK", "ERROR"}) {
        if (reply.endsWith(mark)) {
            tail = mark;
            break;
        }
    }
    const QByteArray value = reply.left(reply.size() - tail.size());
    return (value.isEmpty() ? QByteArray() : kMask) + tail;
}

// A received line of a secret's reply, as the log shows it: each part between line feeds that reads "OK" or
// "ERROR" stays, every other part shows as "****". An adapter that still echoes may give "PIN=4711" LF "OK"
// as one line.
QByteArray maskedLine(const QByteArray &line) {
    QList<QByteArray> parts = line.split('\n');
    for (QByteArray &part : parts) {
        const QByteArray mark = FilterPrintable(part).trimmed();
        if (mark != "OK" && mark != "ERROR" && !part.isEmpty())
            part = kMask;
    }
    return parts.join('\n');
}

} // namespace

std::optional<ReplyEnd> completionOf(const QByteArray &line) {
    // An adapter that still echoes and answers at the command's LF gives the echo and the reply as one line,
    // "ECHO=N" LF "OK": each part between line feeds is judged on its own.
    std::optional<ReplyEnd> end;
    for (const QByteArray &part : line.split('\n')) {
        const QByteArray mark = FilterPrintable(part).trimmed();
        if (mark == "OK")
            end = ReplyEnd::Ok;
        else if (mark == "ERROR")
            end = ReplyEnd::Error;
    }
    return end;
}

CommandLink::CommandLink(VaComm &comm, const Timings &timings, const CaptureFolder &captureFolder,
                         QObject *parent)
    : QObject(parent), m_comm(comm), m_timings(timings), m_captureFolder(captureFolder) {
    m_splitter.setHandler([this](const QByteArray &line) { sortLine(line); });
    connect(&m_comm, &VaComm::received, this, &CommandLink::received);
}

CommandLink::~CommandLink() {
    closeFileQuietly();
}

void CommandLink::closeFileQuietly() {
    if (m_captureFile.isOpen()) {
        try {
            m_captureFile.close();
        } catch (const QuillorError &) {
        }
    }
}

Reply CommandLink::SendCommand(const QByteArray &command, Secrecy secrecy) {
    return transaction(command, secrecy, m_timings.replyWaitMs);
}

Reply CommandLink::Probe(const QByteArray &command) {
    return transaction(command, Secrecy::Plain, m_timings.probeWaitMs);
}

Reply CommandLink::transaction(const QByteArray &command, Secrecy secrecy, int waitMs) {
    const bool secret = secrecy == Secrecy::Secret;
    m_replyText.clear();
    m_bufferEnd.reset();
    const QByteArray shown = secret ? maskedCommand(command) : command;
    // In data mode every byte would go over the air to the remote device.
    if (m_dataMode) {
        emit logged(QLatin1String("Not sent, a remote device is connected : "), shown);
        return {};
    }
    emit logged(QLatin1String("Send Command : "), shown);
    if (command.isEmpty() || m_shuttingDown)
        return {};

    // A secret's reply that missed its own wait may still arrive: what comes until a completion line is
    // masked too.
    const bool masked = secret || m_secretReplyPending;
    const bool outerMask = m_maskReceived;
    m_maskReceived = masked;
    const auto restoreMask = qScopeGuard([this, outerMask] { m_maskReceived = outerMask; });

    // Before each character, what arrives during its pacing is handled: a connect notice stops the command
    // there, so that at most the character already on the wire reaches the remote device.
    const quint64 abortGeneration = m_abortGeneration;
    const auto goesOn = [&] {
        return !m_dataMode && !m_shuttingDown && abortGeneration == m_abortGeneration;
    };
    for (char c : command) {
        pause(m_timings.charPacingMs);
        if (!goesOn())
            break;
        m_comm.writeChar(c);
    }
    if (goesOn())
        m_comm.writeText(QByteArrayLiteral("\n\r"));

    // Sleep in the event loop until a completion line, the deadline, a lost port or the program's end.
    QEventLoop loop;
    QTimer deadlineTimer;
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    deadlineTimer.setSingleShot(true);
    QObject::connect(&deadlineTimer, &QTimer::timeout, &loop, [&loop] { loop.exit(kWaitEnded); });
    const QDeadlineTimer deadline(waitMs, Qt::PreciseTimer);
    m_waits.append(&loop);
    while (!m_bufferEnd && goesOn()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        deadlineTimer.start(static_cast<int>(left));
        if (loop.exec() != kWaitEnded)
            break; // the application is quitting
    }
    m_waits.removeOne(&loop);

    if (secret && !m_bufferEnd)
        m_secretReplyPending = true;
    const Reply reply{m_replyText, m_bufferEnd.value_or(ReplyEnd::Timeout)};
    emit logged(QLatin1String("Return String : "), masked ? maskedReply(m_replyText) : m_replyText);
    return reply;
}

bool CommandLink::InitDevice() {
    SendCommand(QByteArrayLiteral("ECHO=N"));
    pause(m_timings.handshakePauseMs);
    return SendCommand(QByteArrayLiteral("AT")).end == ReplyEnd::Ok;
}

void CommandLink::pause(int ms) {
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    while (!m_dataMode && !m_shuttingDown) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        m_comm.waitReceived(static_cast<int>(left));
    }
}

void CommandLink::portOpened() {
    m_splitter.setTerminator('\r');
}

// Bytes from the port: cut into lines, each sorted and handled at once, then the capture file gets the
// chunk's lines in one write, so every complete line received is on disk before control returns to the event
// loop. Nothing escapes into the event loop: what fails is told as handlingFailed().
void CommandLink::received(const QByteArray &bytes) {
    try {
        m_splitter.feed(bytes);
        flushCapture();
    } catch (const std::exception &e) {
        emit handlingFailed(QString::fromUtf8(e.what()));
    } catch (...) {
        emit handlingFailed(QStringLiteral("Unknown error"));
    }
}

void CommandLink::sortLine(const QByteArray &line) {
    if (m_dataMode) {
        if (line.contains("DISCONNECT :"))
            endDataMode();
        else
            captureLine(line);
    } else if (line.contains("CONNECT :")) {
        startDataMode();
    } else {
        replyLine(line);
    }
}

void CommandLink::replyLine(const QByteArray &line) {
    m_replyText.append(FilterPrintable(line));
    const std::optional<ReplyEnd> end = completionOf(line);
    const bool completes = end.has_value();
    // A secret's reply that came after its wait ended is masked all the same, until a completion line.
    const bool masked = m_maskReceived || m_secretReplyPending;
    emit logged(QLatin1String("Receive Message "), masked ? maskedLine(line) : line);
    if (completes)
        m_secretReplyPending = false;
    if (completes && !m_bufferEnd) {
        m_bufferEnd = end;
        for (QEventLoop *wait : std::as_const(m_waits))
            wait->exit(kWaitEnded);
    }
}

// The unsent rest of a command is dropped, but nothing received is: the bytes already waiting behind a
// connect notice are the remote device's first data.
void CommandLink::startDataMode() {
    m_splitter.reset();
    m_comm.purgeWrite();
    log(QStringLiteral("Remote connection"));
    m_dataMode = true;
    emit remoteConnected();
    m_fileErrorShown = false;
    try {
        m_captureFile.create(m_captureFolder.forNewFile(),
                             [this](const QString &path) { log(QStringLiteral("Open log file : ") + path); });
    } catch (const QuillorError &e) {
        failOncePerConnection(QString::fromUtf8(e.what()));
    }
}

void CommandLink::captureLine(const QByteArray &line) {
    QString error;
    try {
        m_captureFile.appendPrintableLine(line);
    } catch (const QuillorError &e) {
        error = QString::fromUtf8(e.what());
    }
    // Logged whether or not it reaches the file, so the data stays visible.
    emit logged(QLatin1String("Write Data : "), line);
    emit dataLine(line);
    if (!error.isNull())
        failOncePerConnection(error);
}

void CommandLink::flushCapture() {
    if (!m_captureFile.hasPending())
        return;
    try {
        m_captureFile.flush();
    } catch (const QuillorError &e) {
        failOncePerConnection(QString::fromUtf8(e.what()));
    }
}

void CommandLink::endDataMode() {
    log(QStringLiteral("Disconnect"));
    QString error;
    if (m_captureFile.isOpen()) {
        try {
            m_captureFile.close();
        } catch (const QuillorError &e) {
            error = QString::fromUtf8(e.what());
        }
    }
    m_dataMode = false;
    m_splitter.reset();
    // What follows a disconnect notice may already be the next connect notice and its data: it is kept.
    m_comm.purgeWrite();
    if (!error.isNull())
        failOncePerConnection(error);
}

// One error box per connection: a failing file would otherwise raise a box for every line, and each modal
// box handles more lines and so opens more boxes.
void CommandLink::failOncePerConnection(const QString &message) {
    if (m_fileErrorShown)
        return;
    m_fileErrorShown = true;
    emit handlingFailed(message);
}

void CommandLink::portClosed() {
    closeFileQuietly();
    if (m_dataMode) {
        m_dataMode = false;
        m_splitter.reset();
    }
}

void CommandLink::abortWait() {
    ++m_abortGeneration;
    for (QEventLoop *wait : std::as_const(m_waits))
        wait->exit(kWaitEnded);
}

void CommandLink::shutDown() {
    m_shuttingDown = true;
    abortWait();
    portClosed();
}
