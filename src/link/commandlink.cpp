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

// How a line ends the reply under way, by the reply's kind of completion.
std::optional<ReplyEnd> CommandLink::completionIn(const QByteArray &line) const {
    switch (m_completion) {
    case ReplyCompletion::OkLine:
        return completionOf(line);
    case ReplyCompletion::OkOrCodedError:
        if (FilterPrintable(line).trimmed().startsWith("ERROR:("))
            return ReplyEnd::Error;
        return completionOf(line);
    case ReplyCompletion::AnyLine: {
        const QByteArray text = FilterPrintable(line).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return text.startsWith("+ERR") || text.startsWith("ERROR") ? ReplyEnd::Error : ReplyEnd::Ok;
    }
    case ReplyCompletion::Quiet:
        break;
    }
    return std::nullopt;
}

CommandLink::CommandLink(VaComm &comm, const Timings &timings, const CaptureFolder &captureFolder,
                         QObject *parent)
    : QObject(parent), m_comm(comm), m_timings(timings), m_captureFolder(captureFolder) {
    m_splitter.setHandler([this](const QByteArray &line) { sortLine(line); });
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, &CommandLink::endQuietReply);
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

Reply CommandLink::send(const QByteArray &command, Secrecy secrecy) {
    return transmit(adapterCommand(command, secrecy, m_timings.replyWaitMs));
}

Reply CommandLink::probe(const QByteArray &command) {
    return transmit(adapterCommand(command, Secrecy::Plain, m_timings.probeWaitMs));
}

Transmission CommandLink::adapterCommand(const QByteArray &command, Secrecy secrecy, int waitMs) {
    Transmission t;
    t.text = command;
    t.lineEnd = QByteArrayLiteral("\n\r");
    t.paced = true;
    t.completion = ReplyCompletion::OkLine;
    t.secretReply = secrecy == Secrecy::Secret;
    t.shown = t.secretReply ? maskedCommand(command) : command;
    t.waitMs = waitMs;
    return t;
}

Reply CommandLink::transmit(const Transmission &t) {
    m_replyText.clear();
    m_replyRaw.clear();
    m_bufferEnd.reset();
    const QByteArray &shown = t.shown.isEmpty() ? t.text : t.shown;
    // In data mode every byte would go over the air to the remote device.
    if (m_dataMode) {
        emit logged(QLatin1String("Not sent, a remote device is connected : "), shown);
        return {};
    }
    emit logged(QLatin1String("Send Command : "), shown);
    if (t.text.isEmpty() && t.lineEnd.isEmpty())
        return {};
    if (m_shuttingDown || (t.text.isEmpty() && t.paced))
        return {};

    // A secret's reply that missed its own wait may still arrive: what comes until a completion line is
    // masked too.
    const bool masked = t.secretReply || m_secretReplyPending;
    const bool outerMask = m_maskReceived;
    const ReplyCompletion outerCompletion = m_completion;
    m_maskReceived = masked;
    m_completion = t.completion;
    const QByteArray outerExpected = m_expected;
    m_expected = t.expected;
    const auto restore = qScopeGuard([this, outerMask, outerCompletion, outerExpected] {
        m_maskReceived = outerMask;
        m_completion = outerCompletion;
        m_expected = outerExpected;
    });

    // Before each character, what arrives during its pacing is handled: a connect notice stops the command
    // there, so that at most the character already on the wire reaches the remote device. A module that
    // takes a command only when it arrives whole gets it in one write.
    const quint64 abortGeneration = m_abortGeneration;
    const auto goesOn = [&] {
        return !m_dataMode && !m_shuttingDown && abortGeneration == m_abortGeneration;
    };
    if (t.paced) {
        for (char c : t.text) {
            pause(m_timings.charPacingMs);
            if (!goesOn())
                break;
            m_comm.writeChar(c);
        }
        if (goesOn())
            m_comm.writeText(t.lineEnd);
    } else {
        m_comm.writeText(t.text + t.lineEnd);
    }

    // Sleep in the event loop until a completion line (or the quiet after a reply), the deadline, a lost port
    // or the program's end.
    QEventLoop loop;
    QTimer deadlineTimer;
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    deadlineTimer.setSingleShot(true);
    QObject::connect(&deadlineTimer, &QTimer::timeout, &loop, [&loop] { loop.exit(kWaitEnded); });
    const QDeadlineTimer deadline(t.waitMs, Qt::PreciseTimer);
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
    m_quietTimer.stop();
    // A quiet reply cut by the deadline still counts for what it says.
    if (t.completion == ReplyCompletion::Quiet && !m_bufferEnd && goesOn())
        endQuietReply();

    if (t.secretReply && !m_bufferEnd)
        m_secretReplyPending = true;
    const Reply reply{m_replyText, m_bufferEnd.value_or(ReplyEnd::Timeout), m_replyRaw};
    emit logged(QLatin1String("Return String : "), masked ? maskedReply(m_replyText) : m_replyText);
    return reply;
}

// The line went quiet after a reply without a line end: what came is the reply, whole.
void CommandLink::endQuietReply() {
    m_flushingQuiet = true;
    m_splitter.flushLine();
    m_flushingQuiet = false;
    if (m_bufferEnd || m_replyRaw.isEmpty())
        return;
    m_bufferEnd = m_replyText.trimmed() == "ERROR" ? ReplyEnd::Error : ReplyEnd::Ok;
    for (QEventLoop *wait : std::as_const(m_waits))
        wait->exit(kWaitEnded);
}

bool CommandLink::greet() {
    send(QByteArrayLiteral("ECHO=N"));
    pause(m_timings.handshakePauseMs);
    return send(QByteArrayLiteral("AT")).end == ReplyEnd::Ok;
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
    // A reply that ends when the line goes quiet is whole once nothing more has come for a while.
    if (m_completion == ReplyCompletion::Quiet && !m_waits.isEmpty())
        m_quietTimer.start(m_timings.quietGapMs);
    try {
        m_splitter.feed(bytes);
        flushCapture();
        // A quiet reply known in advance is whole once it is all here.
        if (m_completion == ReplyCompletion::Quiet && !m_expected.isEmpty() && !m_waits.isEmpty() &&
            !m_bufferEnd && m_splitter.pending() == m_expected) {
            m_quietTimer.stop();
            endQuietReply();
        }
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
    m_replyRaw.append(line);
    if (!m_flushingQuiet)
        m_replyRaw.append('\r');
    const std::optional<ReplyEnd> end = completionIn(line);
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
