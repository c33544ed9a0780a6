#pragma once

#include "adaptersession.h"
#include "capturefolder.h"
#include "paramvalues.h"
#include "portdiscovery.h"
#include "timings.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class DeviceWatch;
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

// What the window is built with: the product passes the real timings, the port map folder, the program's
// folder for capture files with its fallback and the real boxes; tests pass their own.
struct MainOptions {
    Timings timings = Timings::real();
    QString portMapDir;
    CaptureFolder captureDir;
    Dialogs *dialogs = nullptr;                         // not owned; must outlive the window
    std::function<QList<SerialDevice>()> serialDevices; // the system's (detectSerialDevices) when empty
    DeviceWatch *deviceWatch = nullptr; // tells when to look for devices again; the system's when null
};

// How the window came to know the value one of its parameter controls shows.
enum class Known {
    No, // nothing filled it, or the latest read could not get it, or it was read before the port opened again
    Read,  // a read got it from the adapter on the port
    Given, // the user typed, ticked or picked it, or a profile filled it
};

// The tool's one window (the original's main form): every control, the status bar and the system log. Its
// handlers turn clicks into calls of the adapter session and the session's events into controls and boxes.
// A parameter control counts as known once a read, a profile or the user has filled it; one that the latest
// read could not get is shown greyed, with the reason as its tooltip, and a write leaves it alone: a write
// hands the session the known values as its targets.
class TMainFmt : public QWidget {
    Q_OBJECT
public:
    explicit TMainFmt(const MainOptions &options, QWidget *parent = nullptr);
    ~TMainFmt() override;

    void AddLog(const QString &text);      // one timestamped line of the system log
    void EnableParamButtons(bool enabled); // Read and Write as the port and data mode allow

    void btnPortClick();        // Open Port / Close Port
    void btnReadClick();        // Read: the parameters into the form
    void btnWriteClick();       // Write: the known values to the module
    void btnLoadProfileClick(); // Load Profile: a profile into the form
    void btnSaveProfileClick(); // Save Profile: the known values into a profile

    Reply SendCommand(const QByteArray &command, Secrecy secrecy = Secrecy::Plain); // a command of the user's

    // For tests and diagnostics.
    const CommandLink &link() const { return m_session->link(); }
    const RememberedSettings &remembered() const { return m_session->remembered(); }
    QString logText() const; // the whole system log
    bool portOpen() const;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void FormCreate();   // the window's first state: the clock and "Close"
    void Timer1Timer();  // the status bar's clock
    void VaComm1Close(); // the port closed, by any path
    void openPort();
    void closePort();
    void setPortTag(int tag);
    void applyButtonStates();
    template <typename Handler> void guarded(Handler &&handler);
    template <typename Run> void runParameters(Run &&run);
    void trackUserEdits();

    void connectSession();
    void chooseModule(int index);
    void showModuleSettings();
    // Why the module on the port can't use the setting; empty when it can.
    QString unusableReason(Key key) const;
    bool confirmSettingChange(Key key, const QString &consequence);
    void stepStarted(ParamDirection direction, int step, int total, Key key);

    // The parameter controls.
    ControlValue value(Key key) const;
    void setValue(Key key, const ControlValue &value, Known how = Known::Given);
    bool isKnown(Key key) const { return m_known[static_cast<size_t>(key)] != Known::No; }
    void setUnknown(Key key, const QString &why);
    void showKnown(Key key, Known how, const QString &why = {});
    void showMark(Key key); // the control's tooltip and greying, from what is known and the module
    void forgetReadValues();
    ParamValues shownValues() const; // every control's value
    ParamValues knownValues() const; // the values of the known controls: a write's targets

    Dialogs *m_dialogs;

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
    QComboBox *cbModule = nullptr; // the module on the port: the RS-232 adapter or an AT module family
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
    std::array<Known, 13> m_known{};             // by Key: filled by a read, a profile or the user
    std::array<QString, 13> m_unknownWhy{};      // by Key: why a control is not known, when a read said

    PortBox *m_portBox = nullptr;
    std::unique_ptr<AdapterSession> m_session;
    bool m_paramButtonsEnabled = false; // as the port and data mode allow
    bool m_busy = false;                // a read or write is running
    bool m_opening = false;             // the port is being opened and the adapter greeted
};
