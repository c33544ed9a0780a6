#pragma once

#include "linedatabase.h"
#include "linesetup.h"
#include "pinsource.h"
#include "provisionsetup.h"
#include "recordview.h"
#include "recordwatch.h"
#include "stationrun.h"
#include "timings.h"

#include <QMainWindow>
#include <QMap>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QGridLayout;
class QWidget;
class StationTile;

struct LineWindowOptions {
    Timings timings = Timings::real();
    QString portMapDir;                                // the port map folder unless the setup names one
    std::function<QList<SerialDevice>()> devices = {}; // the serial devices; the system's when empty
    // Asks the operator a yes-or-no question; a message box when empty.
    std::function<bool(const QString &question)> confirm = {};
    // The whole line from a database record, every station of every PC, without running any here: no setup,
    // no Start, no port looked at or opened.
    bool watch = false;
};

// The station board: the setup on the left (locked while the stations run), a tile per station, the totals
// and the record below them. What it shows is worked out outside it (linesetup, tileview, recordview); the
// run itself is a StationRun.
class LineWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit LineWindow(const LineWindowOptions &options, QWidget *parent = nullptr);
    ~LineWindow() override;

    void setSetup(const ProvisionSetup &setup);
    ProvisionSetup setup() const;

    bool start(); // false, with the reason shown in the window, when the setup is wrong
    void stop();  // each unit under way ends after its current command; the setup is editable again after
    void stopAndWait();
    bool running() const { return m_run.running(); }
    QString setupError() const; // what the window says is wrong with the setup; empty when nothing is

    // A station's tile: by its port; when watching, by its host and port ("host:port").
    StationTile *tile(const QString &port) const { return m_tiles.value(port); }

signals:
    void runEnded();

private:
    void closeEvent(QCloseEvent *event) override;

    QWidget *makeSetup();
    QWidget *makeBoard();
    void lookForStations();
    QList<StationChoice> choices() const;
    QStringList tickedStations() const;
    void listStations(QList<StationChoice> choices, const QStringList &ticked);
    void chooseProfile();
    void chooseFile(QLineEdit *field, const QString &title, const QString &filter, bool save);
    void showProfile();
    void showError(const QString &message);
    void lock(bool locked);
    void makeTiles(const QStringList &ports);
    void runEnd();
    void reloadRecord();
    QString recordGiven() const;
    void followRecord(const QString &record);
    void showWaitingResults();
    void showLineStations();
    void breakRecordLock();
    void showNotice(const QString &text);
    void countLabelsMissing(int count);

    LineWindowOptions m_options;
    StationRun m_run;
    RecordWatch m_watch;
    RecordReader m_reader;
    LineDatabase m_database;
    QString
        m_recordConnection; // a database record as given, its password with it; the field shows it without
    // The PIN file as read when it was chosen, for the PINs left: a reload of the record does not read it.
    QString m_pinPath;
    std::optional<PinSource> m_pins;
    std::optional<PinFile> m_pinsRead;
    ProvisionSetup m_given; // what the setup holds beyond the fields (line settings, --first, --once...)
    bool m_closeAfterStop = false;

    QWidget *m_setupPanel = nullptr;
    QWidget *m_setupBox = nullptr;
    QLineEdit *m_profile = nullptr;
    QLabel *m_profileSummary = nullptr;
    QLineEdit *m_name = nullptr;
    QButtonGroup *m_pinKind = nullptr;
    QLineEdit *m_pinFile = nullptr;
    QSpinBox *m_pinDigits = nullptr;
    QCheckBox *m_recordPins = nullptr;
    QLineEdit *m_labels = nullptr;
    QCheckBox *m_pinOnLabel = nullptr;
    QLineEdit *m_record = nullptr;
    QListWidget *m_stations = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_breakLock = nullptr;
    QLabel *m_notice = nullptr;

    QGridLayout *m_tileGrid = nullptr;
    QMap<QString, StationTile *> m_tiles;
    QLabel *m_totalOk = nullptr;
    QLabel *m_totalVerified = nullptr;
    QLabel *m_totalFailed = nullptr;
    QLabel *m_perHour = nullptr;
    QLabel *m_pinsLeft = nullptr;
    QLabel *m_labelsMissing = nullptr;
    QLabel *m_lineTotals = nullptr;
    QLabel *m_waitingResults = nullptr;
    int m_labelsMissingCount = 0;
    QCheckBox *m_failedOnly = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_recordError = nullptr;
};
