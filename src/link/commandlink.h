#pragma once

#include "capturefile.h"
#include "capturefolder.h"
#include "linesplitter.h"
#include "reply.h"
#include "timings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// How a received line ends a reply wait: when one of its parts between line feeds, as printable text and
// trimmed, reads exactly "OK" or "ERROR" (the last such part counts). "BOOK-NOKIA" completes nothing.
std::optional<ReplyEnd> completionOf(const QByteArray &line);

class QEventLoop;
class VaComm;

// The adapter's command protocol and the sorting of every received line, on one port.
//
// send() writes one command, paced character by character and ended by LF CR, then waits in the event
// loop (never spinning) until a line reading "OK" or "ERROR" has been handled or the wait runs out. What
// arrives during the pacing is handled before each character: once a connect notice has come, nothing more
// is sent (in data mode no command is sent at all, as it would go over the air to the remote device).
//
// The link owns the line splitter of the port's received bytes and sorts each line once: outside data mode a
// line is a reply line, which goes as printable text to the reply text and to the log; a line holding
// "CONNECT :" starts data mode, in which every line is a data line that goes to a new capture file until
// "DISCONNECT :". What it has to tell goes up as the signals below, each once; connect them directly (their
// views are valid during the call only). It never asks anything of whoever listens.
class CommandLink : public QObject {
    Q_OBJECT
public:
    CommandLink(VaComm &comm, const Timings &timings, const CaptureFolder &captureFolder,
                QObject *parent = nullptr);
    ~CommandLink() override;

    Reply send(const QByteArray &command, Secrecy secrecy = Secrecy::Plain);
    // The adapter's greeting: "ECHO=N", the handshake pause, "AT"; whether "AT" got its "OK".
    bool greet();
    // Waits ms without sending, handling each received line as it arrives (a connect notice ends the pause
    // at once): the pauses between commands, and the pacing before each command character.
    void pause(int ms);
    // A transaction of our own for a speed search: paced like any command, but its wait is the short probe
    // wait, since at a wrong speed no answer comes at all.
    Reply probe(const QByteArray &command);
    // One command framed as a module takes it (its line end, pacing and the end of its reply), with the
    // same handling of what arrives meanwhile.
    Reply transmit(const Transmission &transmission);

    // The port opened: lines end at CR from now on. The line in progress stays.
    void portOpened();
    // The port was closed: the capture file is closed (errors ignored) and data mode ends. Nothing is logged.
    void portClosed();
    // The port was lost: a transaction in progress ends now, as a time-out would.
    void abortWait();
    // The program is ending: waits end now and later commands send nothing; the capture file is closed.
    void shutDown();

    // One received line, as the splitter cuts it: sorted and handled as above. Public for the fuzzer.
    void sortLine(const QByteArray &line);

    const QByteArray &replyText() const { return m_replyText; } // the reply lines of the last transaction
    bool inDataMode() const { return m_dataMode; }
    const CaptureFile &captureFile() const { return m_captureFile; }

signals:
    // One log entry: the prefix and bytes sent or received, each byte one Latin-1 character.
    void logged(QLatin1String prefix, QByteArrayView bytes);
    void loggedText(const QString &text); // one log entry in words
    // A remote device connected: data mode began. A read or write under way must send nothing more.
    void remoteConnected();
    // A line of data mode, as received, after it went to the capture file (or failed to).
    void dataLine(QByteArrayView line);
    // The capture file can't be created or written (said once per connection), or handling received bytes
    // failed otherwise; what was received is still logged.
    void handlingFailed(const QString &message);

private:
    void received(const QByteArray &bytes);
    Transmission adapterCommand(const QByteArray &command, Secrecy secrecy, int waitMs);
    std::optional<ReplyEnd> completionIn(const QByteArray &line) const;
    void endQuietReply();
    void replyLine(const QByteArray &line);
    void startDataMode();
    void captureLine(const QByteArray &line);
    void endDataMode();
    void closeFileQuietly();
    void flushCapture();
    void failOncePerConnection(const QString &message);
    void log(const QString &text) { emit loggedText(text); }

    VaComm &m_comm;
    Timings m_timings;
    CaptureFolder m_captureFolder;
    LineSplitter m_splitter;

    QByteArray m_replyText; // the response buffer: what reply lines said since the last command went out
    QByteArray m_replyRaw;  // the same lines as received, with their line ends
    ReplyCompletion m_completion = ReplyCompletion::OkLine; // how the reply under way ends
    QByteArray m_expected;                                  // a quiet reply known in advance
    QTimer m_quietTimer;                                    // a quiet reply is whole when it runs out
    bool m_flushingQuiet = false;                           // the line in progress is taken as a whole reply
    bool m_dataMode = false;
    CaptureFile m_captureFile;
    bool m_fileErrorShown = false;

    // The reply waits in progress, innermost last: a click handled inside a wait may run a transaction of its
    // own, and a completion line ends every wait, as all of them test the one response buffer.
    QList<QEventLoop *> m_waits;
    std::optional<ReplyEnd> m_bufferEnd; // set by the first completion line since the buffer was cleared
    quint64 m_abortGeneration = 0;
    bool m_maskReceived = false;
    bool m_secretReplyPending = false; // a secret transaction timed out; its lines may still come
    bool m_shuttingDown = false;
};
