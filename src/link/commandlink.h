#pragma once

#include "capturefile.h"
#include "capturefolder.h"
#include "linesplitter.h"
#include "reply.h"
#include "timings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

// How a received line ends a reply wait: when one of its parts between line feeds, as printable text and
// trimmed, reads exactly "OK" or "ERROR" (the last such part counts). "BOOK-NOKIA" completes nothing.
std::optional<ReplyEnd> completionOf(const QByteArray &line);

class LinkHost;
class QEventLoop;
class VaComm;

// The adapter's command protocol and the handling of every received line.
//
// SendCommand writes one command, paced character by character and ended by LF CR, then waits in the event
// loop (never spinning) until a line reading "OK" or "ERROR" has been handled or the wait runs out. What
// arrives during the pacing is handled before each character: once a connect notice has come, nothing more
// is sent (in data mode no command is sent at all, as it would go over the air to the remote device). Outside
// data mode each received line goes, as printable text, to the response buffer and to the log. A line holding
// "CONNECT :" starts data mode, in which every line goes to a new capture file until "DISCONNECT :".
class CommandLink {
public:
    CommandLink(VaComm &comm, LineSplitter &capture, LinkHost &host, const Timings &timings,
                const CaptureFolder &captureFolder);
    ~CommandLink();

    Reply SendCommand(const QByteArray &command, Secrecy secrecy = Secrecy::Plain);
    bool InitDevice();
    // Waits ms without sending, handling each received line as it arrives (a connect notice ends the pause
    // at once): the pauses between commands, and the pacing before each command character.
    void pause(int ms);
    // A transaction of our own for a speed search: paced like any command, but its wait is the short probe
    // wait, since at a wrong speed no answer comes at all.
    Reply Probe(const QByteArray &command);
    void VaCapture1Message(const QByteArray &Data); // throws a capture-file error (once per connection)
    // Bytes from the port: cut into lines (each handled by the splitter's handler, which calls
    // VaCapture1Message), then the capture file gets the chunk's lines in one write, so every complete line
    // received is on disk before control returns to the event loop. Throws a capture-file error as above.
    void received(const QByteArray &bytes);

    // The port was closed: the capture file is closed (errors ignored) and data mode ends. Nothing is logged.
    void portClosed();
    // The port was lost: a transaction in progress ends now, as a time-out would.
    void abortWait();
    // The program is ending: waits end now and later commands send nothing; the capture file is closed.
    void shutDown();

    const QByteArray &sResultString() const { return m_sResultString; }
    bool bDataMode() const { return m_bDataMode; }
    const CaptureFile &captureFile() const { return m_FileVar; }

private:
    Reply transaction(const QByteArray &command, Secrecy secrecy, int waitMs);
    void ordinaryLine(const QByteArray &Data);
    void startDataMode();
    void dataLine(const QByteArray &Data);
    void endDataMode();
    void closeFileQuietly();
    void flushCapture();
    void rethrowFileErrorOnce(const std::exception_ptr &error);
    QString logText(const QByteArray &bytes) const;

    VaComm &m_comm;
    LineSplitter &m_capture;
    LinkHost &m_host;
    Timings m_timings;
    CaptureFolder m_captureFolder;

    QByteArray m_sResultString;
    bool m_bDataMode = false;
    CaptureFile m_FileVar;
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
