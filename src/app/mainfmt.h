#pragma once

#include "commandlink.h"
#include "linesplitter.h"
#include "linkhost.h"
#include "paramhost.h"
#include "portdiscovery.h"
#include "timestamp.h"
#include "timings.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class Dialogs;
class LogView;
class PortBox;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class VaComm;

// What the window is built with: the product passes the real timings, the port map folder, the program's
// folder for capture files with its fallback and the real boxes; tests pass their own.
struct MainOptions {
    Timings timings = Timings::real();
    QString portMapDir;
    CaptureFolder captureDir;
    Dialogs *dialogs = nullptr;                         // not owned; must outlive the window
    std::function<QList<SerialDevice>()> serialDevices; // the system's (detectSerialDevices) when empty
};

// The tool's one window: every control, the status bar, the system log, and the handlers that tie the
// serial port, the command link and the parameter read and write together.
class TMainFmt : public QWidget, private LinkHost, private ParamHost {
    Q_OBJECT
public:
    explicit TMainFmt(const MainOptions &options, QWidget *parent = nullptr);
    ~TMainFmt() override;

    void AddLog(const QString &text) override;
    void AddLogReceived(QLatin1String prefix, QByteArrayView bytes) override;
    void EnableParamButtons(bool enabled);

    void btnPortClick() override;
    void btnReadClick();
    void btnWriteClick();
    void btnLoadProfileClick();
    void btnSaveProfileClick();

    Reply SendCommand(const QByteArray &command, Secrecy secrecy = Secrecy::Plain) override;
    bool InitDevice();

    // For tests and diagnostics.
    const CommandLink &link() const { return *m_link; }
    const RememberedSettings &remembered() const { return m_remembered; }
    QString logText() const; // the whole system log
    bool portOpen() const;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void FormCreate();
    void Timer1Timer();
    void VaComm1Close();
    void VaComm1Lost(const QString &reason);
    void VaCapture1Message(const QByteArray &Data);
    void openPort();
    void closePort();
    void shutPort();
    void setPortTag(int tag);
    void AddLogParts(QLatin1String prefix, QByteArrayView utf8, QByteArrayView latin1);
    template <typename Handler> void guarded(Handler &&handler);

    // LinkHost
    void disableParamButtons() override;
    // ParamHost
    void pause() override;
    ControlValue value(Key key) const override;
    void setValue(Key key, const ControlValue &value) override;
    QByteArray commandText(Key key) const override;
    bool confirmSettingChange() override;
    void stepStarted(ParamDirection direction, int step, int total, const char *keyword) override;

    Timings m_timings;
    Dialogs *m_dialogs;
    TimestampFormat m_timestamp;
    QString m_stampText;    // the timestamp of the last log entry,
    QByteArray m_stampUtf8; // and its "[...] " as UTF-8
    QByteArray m_entry;     // the log entry being made, kept for its room

    QPushButton *btnPort = nullptr;
    QPushButton *btnRead = nullptr;
    QPushButton *btnWrite = nullptr;
    QPushButton *btnLoadProfile = nullptr;
    QPushButton *btnSaveProfile = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QComboBox *cbPort = nullptr;
    QComboBox *ComboBox3 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QLineEdit *edName = nullptr;
    QLineEdit *edAddress = nullptr;
    QLineEdit *edPIN = nullptr;
    QComboBox *cbRole = nullptr;
    QCheckBox *chkAuto = nullptr;
    QCheckBox *chkDetect = nullptr;
    QCheckBox *chkDIP = nullptr;
    QCheckBox *chkDiscover = nullptr;
    QCheckBox *chkReconnect = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QComboBox *cbBaud = nullptr;
    QComboBox *cbParity = nullptr;
    QComboBox *cbStop = nullptr;
    QCheckBox *chkFlow = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    LogView *memLog = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *clockPanel = nullptr;
    QLabel *portPanel = nullptr;
    QLabel *progressPanel = nullptr; // the step of a read or write in progress; hidden when idle
    QTimer *Timer1 = nullptr;
    std::array<QWidget *, 13> m_paramControls{}; // by Key

    PortBox *m_portBox = nullptr;
    VaComm *VaComm1 = nullptr;
    LineSplitter VaCapture1;
    std::unique_ptr<CommandLink> m_link;
    RememberedSettings m_remembered;
};
