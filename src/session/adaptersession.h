#pragma once

#include "capturefolder.h"
#include "commandlink.h"
#include "linesplitter.h"
#include "linkhost.h"
#include "paramhost.h"
#include "portstatus.h"
#include "timestamp.h"
#include "timings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class SessionHost;
class VaComm;

// The thirteen parameters as a read left them in the form, by Key, and the parameters the read could not get
// (their query got no "OK", or the read stopped before it).
struct ParameterRead {
    std::array<ControlValue, 13> values{};
    QList<Key> failed;
    bool stoppedByRemote = false; // a remote device connected: the read stopped there
    ControlValue value(Key key) const { return values[static_cast<size_t>(key)]; }
};

// The adapter on one serial port: the port, the command link with its capture, the parameter read and write
// on a form, and the system log with its timestamps. Both front ends drive it; it runs on the thread of a
// QCoreApplication, and replies and received lines are handled in its event loop.
class AdapterSession : public QObject, private LinkHost, private ParamHost {
    Q_OBJECT
public:
    // host and form are not owned and must outlive the session.
    AdapterSession(const Timings &timings, const QString &portMapDir, const CaptureFolder &captureFolder,
                   SessionHost &host, ParamForm &form, QObject *parent = nullptr);
    ~AdapterSession() override; // the capture file is closed; the port closes without its close event

    enum class Greeting { Handshake, None };
    enum class OpenResult {
        Ready,    // open, and greeted when asked
        NoAnswer, // open, but the adapter did not answer the handshake: closed again
        Failed,   // "Open com error": the port did not open (see lastError()) or an error ended the handshake
    };
    // Logs "Open com port", opens the port with these settings and, when asked, greets the adapter ("ECHO=N",
    // then "AT"), logging "Init device success", or "Init device fail" and what to check. A port that failed
    // either way is left closed.
    OpenResult open(const LineSettings &settings, Greeting greeting = Greeting::Handshake);
    // The greeting of open(): "ECHO=N", the pause, "AT"; logs "Init device success" or "Init device fail".
    // Whether the adapter answered it.
    bool greet();
    // Whether an adapter answers "AT" within the probe wait; nothing of it goes to the log (a station asks
    // about once a second while it waits).
    bool adapterAnswers();
    void close(); // "Close com port", when the port is open
    bool isOpen() const;
    const LineSettings &settings() const;
    QString devicePath() const;
    QString lastError() const { return m_lastError; } // why the last open() failed
    bool portLost() const { return m_lost; }
    QString lostReason() const { return m_lostReason; }

    // The parameter read into the form; the adapter's serial settings are remembered as read. Each value the
    // read could not get is logged and becomes unknown in the form.
    ParameterRead read();
    // The same for just the given parameters, in the order of the read; the form keeps the others as they
    // are, and the result holds them as the form does.
    ParameterRead readKeys(const QList<Key> &keys);
    // The form's known values to the adapter, asking before each changed serial setting; the number of
    // steps, 0 when the form knew nothing to send.
    int write();
    // Just the given parameters, from the form, with nothing asked; those whose command got no "OK".
    QList<Key> writeKeys(const QList<Key> &keys);
    // Whether the last read or write ended early because a remote device connected (or was connected when
    // it began): nothing was sent after the connect notice.
    bool stoppedByRemote() const { return m_stoppedByRemote; }
    const RememberedSettings &remembered() const { return m_remembered; }

    Reply SendCommand(const QByteArray &command, Secrecy secrecy = Secrecy::Plain) override;
    Reply probe(const QByteArray &command);

    // Each line received in data mode, printable, after it went to the capture file.
    void setDataLineHandler(std::function<void(const QByteArray &line)> handler);

    // Ends any wait now; later commands send nothing; the capture file is closed.
    void shutDown();

    void AddLog(const QString &text) override;
    void setTimestampFormat(const TimestampFormat &format) { m_timestamp = format; }
    QString timestampNow() const { return m_timestamp.now(); } // as the log stamps it
    const CommandLink &link() const { return *m_link; }

private:
    void shut();
    void received(const QByteArray &bytes);
    void onLine(const QByteArray &line);
    void onLost(const QString &reason);
    void addLogParts(QLatin1String prefix, QByteArrayView utf8, QByteArrayView latin1);

    // LinkHost
    void AddLogReceived(QLatin1String prefix, QByteArrayView bytes) override;
    void remoteConnected() override;
    // ParamHost
    void pause() override;
    ParamForm &form() override { return m_form; }
    bool confirmSettingChange() override;
    void closePortAfterSpeedChange() override;
    void stepStarted(ParamDirection direction, int step, int total, const char *keyword) override;
    bool sequenceStopped() const override { return m_stoppedByRemote; }
    void beginSequence(ParamDirection direction);
    void endSequence();

    Timings m_timings;
    SessionHost &m_host;
    ParamForm &m_form;
    TimestampFormat m_timestamp;
    QString m_stampText;    // the timestamp of the last log entry,
    QByteArray m_stampUtf8; // and its "[...] " as UTF-8
    QByteArray m_entry;     // the log entry being made, kept for its room

    VaComm *m_comm = nullptr;
    LineSplitter m_capture;
    std::unique_ptr<CommandLink> m_link;
    std::function<void(const QByteArray &)> m_dataLine;
    RememberedSettings m_remembered;

    const Parameter *m_step = nullptr;        // the parameter of the read or write step under way
    std::optional<ParamDirection> m_sequence; // the read or write under way
    bool m_stoppedByRemote = false;
    QList<Key> m_failed;
    QString m_lastError;
    bool m_lost = false;
    QString m_lostReason;
    bool m_quiet = false; // adapterAnswers() under way: its entries are dropped
};
