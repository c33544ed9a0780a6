#pragma once

#include "capturefolder.h"
#include "commandlink.h"
#include "dialect.h"
#include "parametersequence.h"
#include "portstatus.h"
#include "timestamp.h"
#include "timings.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class VaComm;

enum class ParamDirection { Read, Write };

// The thirteen parameters as a read left them, by Key (those not read as they were shown), and the
// parameters the read could not get (their query got no "OK", or the read stopped before it).
struct ParameterRead {
    std::array<ControlValue, 13> values{};
    QList<Key> failed;
    QList<Key> unreadable; // the module has them, but no query reaches them ("not readable from this module")
    QList<Key> absent;     // the module has no such setting
    bool stoppedByRemote = false; // a remote device connected: the read stopped there
    ControlValue value(Key key) const { return values[static_cast<size_t>(key)]; }
};

// The adapter on one serial port: the port, the command link with its capture, the parameter read and write,
// and the system log with its timestamps. Every front end drives it: it takes target values and returns what
// a read found, and tells what happens as the signals below (connect them directly: their views are valid
// during the call only). It asks nothing of a front end: a write that must ask hands the question back to its
// caller. It runs on the thread of a QCoreApplication, and replies and received lines are handled in its
// event loop.
class AdapterSession : public QObject {
    Q_OBJECT
public:
    AdapterSession(const Timings &timings, const QString &portMapDir, const CaptureFolder &captureFolder,
                   QObject *parent = nullptr);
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
    // Whether any module answers the detection, found without a word in the log; the dialect follows it.
    bool moduleAnswers();
    void close(); // "Close com port", when the port is open
    bool isOpen() const;
    const LineSettings &settings() const;
    QString devicePath() const;
    QString lastError() const { return m_lastError; } // why the last open() failed
    bool portLost() const { return m_lost; }
    QString lostReason() const { return m_lostReason; }

    // The module on the port and how it speaks: the RS-232 adapter unless told otherwise. A module's greeting
    // learns its firmware, and the dialect follows it.
    void setDialect(const Dialect &dialect) { m_dialect = &dialect; }
    const Dialect &dialect() const { return *m_dialect; }
    // Finds out which module answers at the port's settings by queries that change nothing (nothing is sent
    // after the probes); the dialect follows what it finds. The detection tells what was found, or why not.
    Detection identify();
    // Opens the port and greets a module: the one given (its dialect's greeting) or, without one, whichever
    // answers the detection. With speeds, tries each in turn until one answers; a detection that finds
    // something that is none of the families stops there, as nothing may follow its probes. A port that
    // failed either way is left closed; lastVerdict() says why in words.
    OpenResult openModule(LineSettings settings, std::optional<Module> module, const QList<int> &speeds = {});
    QString lastVerdict() const { return m_verdict; }
    // The firmware's own words, as the module's version reply gave them ("2.0-20100601"); empty for the
    // RS-232 adapter.
    QByteArray firmware() const { return m_firmware; }

    // Queries the thirteen parameters in order, each decoded as soon as its reply is back (valueRead()) from
    // the value shown now, with a pause after every query but the PIN's and the last. A query that did not
    // end on an "OK" line leaves its value as shown (valueNotRead(), with why); each is logged. The speed,
    // parity, stop bits and flow control are then remembered as read. A read that a remote device stops sends
    // nothing more, and the parameters not yet read are not read either.
    ParameterRead read(const ParamValues &shown = {});
    // The same for just the given parameters, in the order of the read; the result holds the others as shown.
    ParameterRead readKeys(const QList<Key> &keys, const ParamValues &shown = {});

    // The window's write of target values (see WriteSequence), one part at a time: beginWrite() gives the
    // number of steps (0: nothing to send), then continueWrite() sends until the write must ask whether a
    // serial setting may change (Ask: answerWrite() tells the reply), or the port must close after a speed
    // change (ClosePort: the caller closes it), or the write ends (End). A remote device that connects ends
    // it: nothing more is sent.
    int beginWrite(const ParamValues &targets);
    WriteAction continueWrite();
    void answerWrite(bool yes);
    // Just the given parameters' target values, in settingsOrder(), with nothing asked and the port left
    // alone; those whose command got no "OK".
    QList<Key> writeKeys(const ParamValues &targets, const QList<Key> &keys);
    // Whether the last read or write ended early because a remote device connected (or was connected when
    // it began): nothing was sent after the connect notice.
    bool stoppedByRemote() const { return m_stoppedByRemote; }
    const RememberedSettings &remembered() const { return m_remembered; }

    Reply sendCommand(const QByteArray &command, Secrecy secrecy = Secrecy::Plain);
    Reply probe(const QByteArray &command);

    // Ends any wait now; later commands send nothing; the capture file is closed.
    void shutDown();

    void log(const QString &text); // one entry of the system log, stamped now
    void setTimestampFormat(const TimestampFormat &format) { m_timestamp = format; }
    QString timestampNow() const { return m_timestamp.now(); } // as the log stamps it
    const CommandLink &link() const { return *m_link; }

signals:
    // One entry of the system log, "[YYYY/MM/DD HH:MM:SS] " and its text, as UTF-8 without a line end.
    void logEntry(QByteArrayView entry);
    void portOpened(); // the port opened, before the greeting: maybe on another adapter than before
    void portClosed(); // the port closed, by any path
    void lost(const QString &reason); // the device went away; the port is closed by now
    void remoteConnected();           // data mode began: no read or write may start until it ends
    // An error in the handling of received bytes (a capture file that can't be created or written); what
    // was received is still logged.
    void handlingFailed(const QString &message);
    void dataLine(QByteArrayView line); // a line of data mode, as received, after the capture file got it
    // A step of a read or write begins: step of total (from 1), the parameter. For a progress display.
    void stepStarted(ParamDirection direction, int step, int total, Key key);
    void valueRead(Key key, const ControlValue &value);
    void valueNotRead(Key key, const QString &why);

private:
    void shut();
    void onLost(const QString &reason);
    void onRemoteConnected();
    void addLogParts(QLatin1String prefix, QByteArrayView utf8, QByteArrayView latin1);
    void beginSequence(ParamDirection direction);
    void endSequence();
    void pause();
    Reply transmit(const ModuleCommand &command, int waitMs = 0);
    bool greetModule();
    ParameterRead readModule(const QList<Key> &keys, const ParamValues &shown);
    QList<Key> writeModule(const ParamValues &targets, const QList<Key> &keys);
    bool sendModuleSetting(Key key, const ParamValues &targets, QList<QByteArray> &sent);
    bool isModule() const { return m_dialect->module != Module::Rs232; }

    Timings m_timings;
    const Dialect *m_dialect = &dialectOf(Firmware::Rs232);
    TimestampFormat m_timestamp;
    QString m_stampText;    // the timestamp of the last log entry,
    QByteArray m_stampUtf8; // and its "[...] " as UTF-8
    QByteArray m_entry;     // the log entry being made, kept for its room

    VaComm *m_comm = nullptr;
    CommandLink *m_link = nullptr;
    RememberedSettings m_remembered;

    std::optional<ParamDirection> m_sequence; // the read or write under way
    std::optional<WriteSequence> m_write;     // the window's write under way
    ParamValues m_writeTargets;               // its targets
    QList<QByteArray> m_writeSent;            // a module's commands it sent
    bool m_stoppedByRemote = false;
    QString m_lastError;
    QString m_verdict; // what the last greeting or detection of a module found, in words
    QByteArray m_firmware;
    bool m_lost = false;
    QString m_lostReason;
    bool m_quiet = false; // adapterAnswers() under way: its entries are dropped
};
