#pragma once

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

class QTextStream;
class VaComm;

// The thirteen parameters as a read decodes them, by Key, and the parameters whose query got no "OK".
struct ParameterRead {
    std::array<ControlValue, 13> values{};
    QList<Key> failed;
    ControlValue value(Key key) const { return values[static_cast<size_t>(key)]; }
};

// The adapter on a serial port without a window: the window's serial layer, command link and parameter
// sequences, hosted by a form of plain values, with the system log going to a text stream (the same texts and
// timestamps, the PIN masked alike). Runs on the thread of a QCoreApplication; replies and received lines are
// handled in its event loop exactly as in the window.
class AdapterSession : public QObject, private LinkHost, private ParamHost {
    Q_OBJECT
public:
    AdapterSession(const Timings &timings, const QString &portMapDir, const QString &captureDir,
                   QTextStream &log, QObject *parent = nullptr);
    ~AdapterSession() override; // the capture file is closed, then the port

    void open(const LineSettings &settings); // throws EPortOpenError saying why
    // "ECHO=N", then "AT"; logs "Init device success", or "Init device fail" and what to check.
    bool handshake();
    void close();
    bool isOpen() const;
    const LineSettings &settings() const;
    QString devicePath() const;

    ParameterRead readAll();
    // Sends the set commands of the given parameters with the values given; returns those whose command got
    // no "OK".
    QList<Key> write(const std::array<ControlValue, 13> &values, const QList<Key> &keys);
    Reply send(const QByteArray &command, Secrecy secrecy);
    Reply probe(const QByteArray &command);

    // Each line received in data mode, after it went to the capture file.
    void setDataLineHandler(std::function<void(const QByteArray &line)> handler);

    // Ends any wait now; later commands send nothing; the capture file is closed.
    void shutDown();
    bool portLost() const { return m_lost; }
    QString lostReason() const { return m_lostReason; }

    void AddLog(const QString &text) override;

signals:
    void lost(const QString &reason);

private:
    void received(const QByteArray &bytes);
    void onLine(const QByteArray &line);
    void onLost(const QString &reason);

    // LinkHost
    void disableParamButtons() override {}
    // ParamHost
    Reply SendCommand(const QByteArray &command, Secrecy secrecy) override;
    void pause() override;
    ControlValue value(Key key) const override;
    void setValue(Key key, const ControlValue &value) override;
    QByteArray commandText(Key key) const override;
    bool confirmSettingChange() override { return true; } // the command line decided before sending
    void btnPortClick() override {}                       // the command line reconnects by itself
    void stepStarted(ParamDirection direction, int step, int total, const char *keyword) override;

    Timings m_timings;
    QTextStream &m_log;
    TimestampFormat m_timestamp;
    VaComm *m_comm = nullptr;
    LineSplitter m_capture;
    std::unique_ptr<CommandLink> m_link;
    std::function<void(const QByteArray &)> m_dataLine;

    std::array<ControlValue, 13> m_form{};
    const Parameter *m_step = nullptr; // the parameter of the read or write step under way
    QList<Key> m_failed;
    bool m_lost = false;
    QString m_lostReason;
};
