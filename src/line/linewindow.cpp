/*
 * Shows the operator a setup form beside a board of station tiles, totals and the record's table.
 * setSetup() fills the form and setup() reads it back on top of m_given; start() hands that to the
 * run, whose signals update the tiles and call reloadRecord(), which redraws table and totals as a
 * whole. followRecord() picks the record's source, a watched file or a followed database. In watch
 * mode the form is hidden and the database's heartbeats make the tiles. lock() has to follow each
 * change of the run's state, since it sets which controls are usable.
 */
#include "linewindow.h"

#include "recordtable.h"
#include "recordview.h"
#include "setuperror.h"
#include "stationtile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The ids of the radio buttons in m_pinKind: setSetup() picks a button by them and setup() asks
// for the checked one.
enum PinKind { ProfilePin, FilePins, RandomPins };
constexpr int kDefaultRandomDigits = 6;
constexpr int kTileColumns = 4;
// The list shows a station's description; the port it stands for is kept under this role.
constexpr int kPortRole = Qt::UserRole;
// This and kStationColumn are positions in the header list of makeBoard(), counted from 0:
// "result" is the sixth label and "station" the ninth. A column added before them moves both.
constexpr int kResultColumn = 5;
constexpr int kStationColumn = 8;
const QString kTitle = QStringLiteral("Quillor Line");

// One name serves both findChild() and assistive tools, which read the accessible name.
template <typename W> W *named(W *widget, const QString &name) {
    widget->setObjectName(name);
    widget->setAccessibleName(name);
    return widget;
}

// A field with a button that fills it from a file chooser.
QWidget *withButton(QLineEdit *field, QPushButton *button) {
    // Only the layout is made here; the caller connects the button to its chooser.
    auto *row = new QWidget;
    auto *box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(field, 1);
    box->addWidget(button);
    return row;
}

QLabel *totalLabel(const QString &name) {
    auto *l = named(new QLabel, name);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 1.4);
    l->setFont(f);
    return l;
}

} // namespace

LineWindow::LineWindow(const LineWindowOptions &options, QWidget *parent)
    : QMainWindow(parent), m_options(options) {
    setWindowTitle(kTitle);
    auto *split = new QSplitter(Qt::Horizontal);
    // The setup comes first: makeBoard() ends with reloadRecord(), which calls setup() and so
    // reads the form's fields.
    split->addWidget(makeSetup());
    split->addWidget(makeBoard());
    split->setStretchFactor(1, 1);
    setCentralWidget(split);
    resize(1400, 900);

    connect(&m_run, &StationRun::statusChanged, this, [this](const QString &port, const StationStatus &s) {
        StationTile *t = m_tiles.value(port);
        if (!t)
            return;
        // Compared before and after the report, because a status that leaves the unit the same
        // needs no new read of the record.
        const QString before = t->unitUnderWay();
        t->report(s);
        // A unit under way is shown as such in the record as soon as it is known.
        if (t->unitUnderWay() != before)
            reloadRecord();
    });
    connect(&m_run, &StationRun::unitEnded, this, [this](const QString &, const UnitResult &r) {
        // A reason in labelWhy means that this unit got no label; the count runs until the next
        // start().
        if (!r.labelWhy.isEmpty())
            countLabelsMissing(m_labelsMissingCount + 1);
        reloadRecord();
    });
    connect(&m_run, &StationRun::finished, this, &LineWindow::runEnd);
    connect(&m_watch, &RecordWatch::changed, this, &LineWindow::reloadRecord);
    connect(&m_database, &LineDatabase::rowsChanged, this, &LineWindow::reloadRecord);
    connect(&m_database, &LineDatabase::errorChanged, this, &LineWindow::reloadRecord);
    connect(&m_database, &LineDatabase::stationsChanged, this, &LineWindow::showLineStations);
    if (m_options.watch)
        m_setupPanel->hide();
    else
        lookForStations();
    // Gives the buttons their first state: Start usable, Stop not.
    lock(false);
}

LineWindow::~LineWindow() {
    // Before the widgets go: the stations' last words still find their tiles.
    m_run.stopAndWait();
}

QWidget *LineWindow::makeSetup() {
    auto *form = new QFormLayout;
    m_profile = named(new QLineEdit, QStringLiteral("profile"));
    auto *chooseProfileButton =
        named(new QPushButton(QStringLiteral("Choose…")), QStringLiteral("chooseProfile"));
    connect(chooseProfileButton, &QPushButton::clicked, this, &LineWindow::chooseProfile);
    // editingFinished comes when the operator leaves the field or presses Enter, so the file isn't
    // read at every key. setText() doesn't emit it, which is why chooseProfile() and setSetup()
    // call showProfile() themselves.
    connect(m_profile, &QLineEdit::editingFinished, this, &LineWindow::showProfile);
    form->addRow(QStringLiteral("Profile"), withButton(m_profile, chooseProfileButton));
    m_profileSummary = named(new QLabel, QStringLiteral("profileSummary"));
    m_profileSummary->setWordWrap(true);
    m_profileSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), m_profileSummary);

    m_name = named(new QLineEdit, QStringLiteral("namePattern"));
    m_name->setPlaceholderText(QStringLiteral("CAB-{n:03}"));
    form->addRow(QStringLiteral("Name pattern"), m_name);

    // A button group is no widget and no layout takes it over, so the window is made its parent.
    m_pinKind = new QButtonGroup(this);
    auto *pinBox = new QWidget;
    auto *pins = new QGridLayout(pinBox);
    pins->setContentsMargins(0, 0, 0, 0);
    auto *fromProfile =
        named(new QRadioButton(QStringLiteral("the profile's PIN")), QStringLiteral("pinProfile"));
    auto *fromFile = named(new QRadioButton(QStringLiteral("a PIN file")), QStringLiteral("pinFromFile"));
    auto *random = named(new QRadioButton(QStringLiteral("random, digits:")), QStringLiteral("pinRandom"));
    m_pinKind->addButton(fromProfile, ProfilePin);
    m_pinKind->addButton(fromFile, FilePins);
    m_pinKind->addButton(random, RandomPins);
    fromProfile->setChecked(true);
    m_pinFile = named(new QLineEdit, QStringLiteral("pinFile"));
    auto *choosePins = named(new QPushButton(QStringLiteral("Choose…")), QStringLiteral("choosePinFile"));
    connect(choosePins, &QPushButton::clicked, this, [this] {
        chooseFile(m_pinFile, QStringLiteral("PIN file"), QStringLiteral("Text files (*.txt);;All files (*)"),
                   false);
    });
    m_pinDigits = named(new QSpinBox, QStringLiteral("pinDigits"));
    m_pinDigits->setRange(4, 16);
    m_pinDigits->setValue(kDefaultRandomDigits);
    m_recordPins =
        named(new QCheckBox(QStringLiteral("keep PINs in the record")), QStringLiteral("recordPins"));
    pins->addWidget(fromProfile, 0, 0, 1, 2);
    pins->addWidget(fromFile, 1, 0);
    pins->addWidget(withButton(m_pinFile, choosePins), 1, 1);
    pins->addWidget(random, 2, 0);
    pins->addWidget(m_pinDigits, 2, 1, Qt::AlignLeft);
    pins->addWidget(m_recordPins, 3, 0, 1, 2);
    form->addRow(QStringLiteral("PINs from"), pinBox);

    m_record = named(new QLineEdit, QStringLiteral("record"));
    auto *chooseRecord = named(new QPushButton(QStringLiteral("Choose…")), QStringLiteral("chooseRecord"));
    connect(chooseRecord, &QPushButton::clicked, this, [this] {
        chooseFile(m_record, QStringLiteral("Record"), QStringLiteral("CSV files (*.csv);;All files (*)"),
                   true);
        // The chooser sets the text without editingFinished, so the new record has to be followed
        // from here.
        followRecord(recordGiven());
    });
    connect(m_record, &QLineEdit::editingFinished, this, [this] { followRecord(recordGiven()); });
    form->addRow(QStringLiteral("Record"), withButton(m_record, chooseRecord));

    // A label per ok or verified unit, PDF and ZPL, into this folder; none while it is empty.
    m_labels = named(new QLineEdit, QStringLiteral("labelsFolder"));
    m_labels->setPlaceholderText(QStringLiteral("no labels"));
    auto *chooseLabels = named(new QPushButton(QStringLiteral("Choose…")), QStringLiteral("chooseLabels"));
    connect(chooseLabels, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Folder for the labels"), m_labels->text());
        if (!folder.isEmpty())
            m_labels->setText(QDir::toNativeSeparators(folder));
    });
    m_pinOnLabel = named(new QCheckBox(QStringLiteral("PIN on the label")), QStringLiteral("pinOnLabel"));
    auto *labelBox = new QWidget;
    auto *labelRow = new QVBoxLayout(labelBox);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->addWidget(withButton(m_labels, chooseLabels));
    labelRow->addWidget(m_pinOnLabel);
    labelBox->setObjectName(QStringLiteral("labels"));
    form->addRow(QStringLiteral("Labels"), labelBox);

    m_stations = named(new QListWidget, QStringLiteral("stations"));
    m_stations->setMinimumHeight(160);
    auto *lookAgain = named(new QPushButton(QStringLiteral("Look again")), QStringLiteral("lookForStations"));
    connect(lookAgain, &QPushButton::clicked, this, &LineWindow::lookForStations);
    auto *stationBox = new QWidget;
    auto *stationColumn = new QVBoxLayout(stationBox);
    stationColumn->setContentsMargins(0, 0, 0, 0);
    stationColumn->addWidget(m_stations);
    stationColumn->addWidget(lookAgain, 0, Qt::AlignLeft);
    form->addRow(QStringLiteral("Stations"), stationBox);

    // Only the form's fields are in this box. lock() disables it as a whole during a run, and
    // Stop, outside it, stays usable.
    m_setupBox = new QWidget;
    m_setupBox->setObjectName(QStringLiteral("setup"));
    m_setupBox->setLayout(form);

    m_error = named(new QLabel, QStringLiteral("setupError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("QLabel { color: #b3261e; font-weight: bold; }"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->hide();
    m_start = named(new QPushButton(QStringLiteral("Start")), QStringLiteral("start"));
    m_stop = named(new QPushButton(QStringLiteral("Stop")), QStringLiteral("stop"));
    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    connect(m_stop, &QPushButton::clicked, this, &LineWindow::stop);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    // A lock left by a program on another host can't be judged from here: the operator removes it knowingly.
    m_breakLock =
        named(new QPushButton(QStringLiteral("Remove the record's lock…")), QStringLiteral("breakLock"));
    connect(m_breakLock, &QPushButton::clicked, this, &LineWindow::breakRecordLock);
    m_notice = named(new QLabel, QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->hide();

    auto *panel = new QWidget;
    auto *column = new QVBoxLayout(panel);
    column->addWidget(m_setupBox);
    column->addWidget(m_error);
    column->addLayout(buttons);
    column->addWidget(m_breakLock, 0, Qt::AlignLeft);
    column->addWidget(m_notice);
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidget(panel);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(420);
    m_setupPanel = scroll;
    return scroll;
}

QWidget *LineWindow::makeBoard() {
    auto *tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("tiles"));
    m_tileGrid = new QGridLayout(tiles);
    auto *tileScroll = new QScrollArea;
    tileScroll->setWidget(tiles);
    tileScroll->setWidgetResizable(true);

    m_totalOk = totalLabel(QStringLiteral("totalOk"));
    m_totalVerified = totalLabel(QStringLiteral("totalVerified"));
    m_totalFailed = totalLabel(QStringLiteral("totalFailed"));
    m_perHour = totalLabel(QStringLiteral("unitsPerHour"));
    m_pinsLeft = totalLabel(QStringLiteral("pinsLeft"));
    m_labelsMissing = totalLabel(QStringLiteral("labelsMissing"));
    // Sets the text and hides the label in one go, as nothing is missing yet.
    countLabelsMissing(0);
    m_waitingResults = totalLabel(QStringLiteral("waitingResults"));
    m_waitingResults->hide();
    auto *totals = new QHBoxLayout;
    totals->setSpacing(32);
    for (QLabel *l : {m_totalOk, m_totalVerified, m_totalFailed, m_perHour, m_pinsLeft, m_labelsMissing,
                      m_waitingResults})
        totals->addWidget(l);
    totals->addStretch(1);
    // A database record's: this PC's units and the whole line's.
    m_lineTotals = totalLabel(QStringLiteral("lineTotals"));
    m_lineTotals->hide();

    auto *top = new QWidget;
    auto *topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(0, 0, 0, 0);
    topColumn->addWidget(tileScroll, 1);
    topColumn->addLayout(totals);
    topColumn->addWidget(m_lineTotals);

    m_failedOnly = named(new QCheckBox(QStringLiteral("failed only")), QStringLiteral("failedOnly"));
    connect(m_failedOnly, &QCheckBox::toggled, this, &LineWindow::reloadRecord);
    m_recordError = named(new QLabel, QStringLiteral("recordError"));
    m_recordError->setWordWrap(true);
    m_table = named(new QTableWidget, QStringLiteral("recordTable"));
    m_table->setColumnCount(10);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("time"), QStringLiteral("port"), QStringLiteral("address"), QStringLiteral("name"),
         QStringLiteral("PIN"), QStringLiteral("result"), QStringLiteral("seconds"),
         QStringLiteral("profile"), QStringLiteral("station"), QStringLiteral("module")});
    m_table->setColumnHidden(kStationColumn, true); // a file's rows name no station
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(kResultColumn, QHeaderView::Stretch);
    auto *bottom = new QWidget;
    auto *bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(0, 0, 0, 0);
    bottomColumn->addWidget(m_failedOnly);
    bottomColumn->addWidget(m_recordError);
    bottomColumn->addWidget(m_table, 1);

    auto *split = new QSplitter(Qt::Vertical);
    split->addWidget(top);
    split->addWidget(bottom);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // Comes last because it writes to the labels and the table made above. With no record yet it
    // shows zero totals and dashes.
    reloadRecord();
    return split;
}

QStringList LineWindow::tickedStations() const {
    QStringList ticked;
    for (int i = 0; i < m_stations->count(); ++i) {
        if (m_stations->item(i)->checkState() == Qt::Checked)
            ticked << m_stations->item(i)->data(kPortRole).toString();
    }
    return ticked;
}

QList<StationChoice> LineWindow::choices() const {
    // A device source given in the options replaces the real detection, here and in makeTiles().
    const QList<SerialDevice> devices = m_options.devices ? m_options.devices() : detectSerialDevices();
    // A port map folder named in the setup goes before the one in the options. makeTiles() chooses
    // the same way, or a tile could show the socket of another device.
    return stationChoices(m_given.portMap.isEmpty() ? m_options.portMapDir : m_given.portMap, devices);
}

void LineWindow::lookForStations() {
    // The ticks are read before the list is rebuilt, so looking again keeps the operator's choice,
    // even a port that is gone by now.
    listStations(choices(), tickedStations());
}

// A station ticked stays listed, whether or not it is there now, for prepareRun() to judge.
void LineWindow::listStations(QList<StationChoice> choices, const QStringList &ticked) {
    for (const QString &port : ticked) {
        if (std::none_of(choices.begin(), choices.end(),
                         [&port](const StationChoice &c) { return c.port == port; }))
            choices << StationChoice{port, QStringLiteral("%1: nothing there now").arg(port)};
    }
    m_stations->clear();
    for (const StationChoice &c : choices) {
        auto *item = new QListWidgetItem(c.description, m_stations);
        item->setData(kPortRole, c.port);
        // Without ItemIsSelectable a row can be ticked but not highlighted, so there is one kind
        // of choice in the list.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked.contains(c.port) ? Qt::Checked : Qt::Unchecked);
    }
}

void LineWindow::setSetup(const ProvisionSetup &setup) {
    // Kept whole because some of its values have no field in the form, such as the port map, the
    // label size and the lock to break. setup() starts from this copy, so they reach the run.
    m_given = setup;
    if (m_options.watch) {
        // Nothing of the setup is shown, and no port is looked for: the record is all there is to watch.
        m_record->setText(setup.record);
        followRecord(setup.record);
        return;
    }
    m_profile->setText(setup.profile);
    m_name->setText(setup.name);
    m_record->setText(setup.record);
    m_pinFile->setText(setup.pins);
    m_recordPins->setChecked(setup.recordPins);
    m_labels->setText(setup.labels);
    m_pinOnLabel->setChecked(setup.labelPin);
    // A PIN file goes before random digits when both are given, and the profile's PIN is used when
    // neither is.
    if (!setup.pins.isEmpty())
        m_pinKind->button(FilePins)->setChecked(true);
    else if (!setup.pinRandom.isEmpty())
        m_pinKind->button(RandomPins)->setChecked(true);
    else
        m_pinKind->button(ProfilePin)->setChecked(true);
    bool digitsGiven = false;
    // Text that is no number, empty included, leaves the spin box as it was.
    if (const int digits = setup.pinRandom.toInt(&digitsGiven); digitsGiven)
        m_pinDigits->setValue(digits);

    const QList<StationChoice> found = choices();
    QStringList missing;
    // With "COM3,COM9" and only COM3 connected, COM3 comes back as ticked and COM9 as missing.
    // Both go into the list ticked, so a port that was asked for is never dropped silently.
    const QStringList ticked = portsToTick(setup.ports, found, &missing);
    listStations(found, ticked + missing);
    showProfile();
    // For a database this also replaces the text set above, which may hold a password, by the form
    // without it.
    followRecord(setup.record);
}

ProvisionSetup LineWindow::setup() const {
    ProvisionSetup s = m_given;
    s.profile = m_profile->text().trimmed();
    s.name = m_name->text().trimmed();
    s.record = recordGiven();
    // Both sources are cleared first, so what m_given held can't survive next to the button now
    // checked.
    s.pins.clear();
    s.pinRandom.clear();
    if (m_pinKind->checkedId() == FilePins)
        s.pins = m_pinFile->text().trimmed();
    else if (m_pinKind->checkedId() == RandomPins)
        s.pinRandom = QString::number(m_pinDigits->value());
    s.recordPins = m_recordPins->isChecked();
    // The labels as the fields say: a folder, or none (and then no size for them; "PIN on the label" without
    // a folder is refused in words).
    s.labels = m_labels->text().trimmed();
    s.labelsAsked = !s.labels.isEmpty();
    s.labelPin = m_pinOnLabel->isChecked();
    if (!s.labelsAsked)
        s.labelSize.clear();
    // Comma-separated, the form that portsToTick() splits and --ports takes.
    s.ports = tickedStations().join(QLatin1Char(','));
    return s;
}

bool LineWindow::start() {
    if (m_run.running())
        return false;
    if (m_options.watch) {
        showError(QStringLiteral("This board watches the line: it runs no station."));
        return false;
    }
    const ProvisionSetup s = setup();
    QString why = missingField(s);
    // setup() passes on an empty PIN file as no PIN source at all, which would look like the
    // profile's PIN. The checked button is the one sign that a file was meant, so it is tested
    // here.
    if (s.pins.isEmpty() && m_pinKind->checkedId() == FilePins)
        why = QStringLiteral("Choose a PIN file, or another source of PINs.");
    if (why.isEmpty()) {
        try {
            m_run.start(s, m_options.timings, m_options.portMapDir);
        } catch (const SetupError &e) {
            // Both kinds of failure end as words under the form; the window stays unlocked for
            // another try.
            why = e.message;
        } catch (const std::exception &e) {
            why = QString::fromUtf8(e.what());
        }
    }
    // An empty text also clears the message of an earlier failed start.
    showError(why);
    if (!why.isEmpty())
        return false;
    // A lock removed by --break-lock is removed once, at the first start.
    m_given.breakLock = false;
    if (const std::optional<LockHolder> broken = m_run.brokenLock())
        showNotice(QStringLiteral("Removed the record's lock, held by %1.").arg(broken->text()));
    countLabelsMissing(0);
    m_pinPath.clear(); // the PIN file is read again for the run
    makeTiles(m_run.ports());
    // After m_run.start(), because lock() asks the run whether it is running before it enables
    // Stop.
    lock(true);
    followRecord(s.record);
    reloadRecord();
    return true;
}

void LineWindow::stop() {
    if (!m_run.running())
        return;
    m_run.stop();
    // Called again for the run's new state: once stopping() is true the button reads "Stopping…"
    // and can't be pressed twice.
    lock(true);
}

void LineWindow::stopAndWait() {
    m_run.stopAndWait();
}

void LineWindow::runEnd() {
    lock(false);
    reloadRecord();
    emit runEnded();
    // This close() reaches closeEvent() again, which accepts it now that the run is over.
    // runEnded() goes out before it, while the window is still open.
    if (m_closeAfterStop)
        close();
}

// Closing while the stations run stops them first, as Stop does, and closes once they have ended: each unit
// under way ends after its current command and its row says so, so nothing is lost that a question could
// save, and the record is left consistent without its lock.
void LineWindow::closeEvent(QCloseEvent *event) {
    if (!m_run.running()) {
        event->accept();
        return;
    }
    m_closeAfterStop = true;
    stop();
    // The window stays until runEnd() closes it. Waiting here instead would block the event loop,
    // and the tiles would stop showing how the last units end.
    event->ignore();
}

// Three states come out of this: unlocked, with the form and Start usable; running, with Stop
// alone; and stopping, with neither button until the last station has ended.
void LineWindow::lock(bool locked) {
    m_setupBox->setEnabled(!locked);
    m_start->setEnabled(!locked);
    m_stop->setEnabled(locked && m_run.running() && !m_run.stopping());
    m_stop->setText(m_run.stopping() ? QStringLiteral("Stopping…") : QStringLiteral("Stop"));
}

QString LineWindow::setupError() const {
    return m_error->text();
}

void LineWindow::showError(const QString &message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

// Says whose lock it is, and removes it only when the operator says so.
void LineWindow::breakRecordLock() {
    const QString path = m_record->text().trimmed();
    if (path.isEmpty())
        return showNotice(QStringLiteral("Choose the record first."));
    ProvisionRecord record(path, false);
    // Read before the question and kept, so that the notice can still name the holder after the
    // lock is gone.
    const std::optional<LockHolder> holder = record.lockHolder();
    if (!holder)
        return showNotice(QStringLiteral("The record is not locked."));
    const QString question =
        QStringLiteral("The record is locked by %1.\n\nRemove the lock only when that program no longer "
                       "runs: two programs writing the record at once can hand out a name or a PIN twice.")
            .arg(holder->text());
    // A confirm function in the options answers in place of the message box, so this path can run
    // without a dialog.
    const bool yes = m_options.confirm
                         ? m_options.confirm(question)
                         : QMessageBox::question(this, QStringLiteral("Remove the record's lock"),
                                                 question) == QMessageBox::Yes;
    if (!yes)
        return;
    try {
        record.breakLock();
        showNotice(QStringLiteral("Removed the record's lock, held by %1.").arg(holder->text()));
    } catch (const RecordError &e) {
        showNotice(e.message());
    }
}

void LineWindow::showNotice(const QString &text) {
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

// Count, text and visibility change together here; at 0 the label is hidden.
void LineWindow::countLabelsMissing(int count) {
    m_labelsMissingCount = count;
    m_labelsMissing->setText(QStringLiteral("labels not written: %1").arg(count));
    m_labelsMissing->setVisible(count > 0);
}

void LineWindow::makeTiles(const QStringList &ports) {
    // Deleting a tile also takes it out of the grid, so the cells are free for the new ones.
    qDeleteAll(m_tiles);
    m_tiles.clear();
    // Up to four in a row, fewer when there are fewer ports: with six ports the last one, index 5,
    // goes to row 1, column 1. With no ports this is 0, but the loop that divides by it doesn't
    // run.
    const int columns = qMin(kTileColumns, static_cast<int>(ports.size()));
    const QList<SerialDevice> devices = m_options.devices ? m_options.devices() : detectSerialDevices();
    const QString portMapDir = m_given.portMap.isEmpty() ? m_options.portMapDir : m_given.portMap;
    for (int i = 0; i < ports.size(); ++i) {
        auto *tile = new StationTile(ports[i], socketLabelOf(ports[i], portMapDir, devices));
        m_tileGrid->addWidget(tile, i / columns, i % columns);
        m_tiles.insert(ports[i], tile);
    }
}

void LineWindow::chooseFile(QLineEdit *field, const QString &title, const QString &filter, bool save) {
    // Picking a file only fills the field and overwrites nothing, so the usual question about
    // replacing an existing file would mislead.
    const QString path = save ? QFileDialog::getSaveFileName(this, title, field->text(), filter, nullptr,
                                                             QFileDialog::DontConfirmOverwrite)
                              : QFileDialog::getOpenFileName(this, title, field->text(), filter);
    // A cancelled chooser gives an empty path and leaves the field as it was.
    if (!path.isEmpty())
        field->setText(path);
}

void LineWindow::chooseProfile() {
    chooseFile(m_profile, QStringLiteral("Profile"), QStringLiteral("Profiles (*.json);;All files (*)"),
               false);
    showProfile();
}

void LineWindow::showProfile() {
    const QString path = m_profile->text().trimmed();
    if (path.isEmpty()) {
        m_profileSummary->clear();
        return;
    }
    const ProfileSummary summary = summarizeProfile(path);
    // The hash is shown in the form the record's profile column holds, so the operator can match
    // rows with the profile chosen.
    m_profileSummary->setText(summary.error.isEmpty() ? summary.values.join(QLatin1Char('\n')) +
                                                            QStringLiteral("\nhash: %1").arg(summary.hash)
                                                      : summary.error);
}

void LineWindow::reloadRecord() {
    QList<RecordRow> rows;
    QList<qint64> times;
    QString error;
    // A lost database connection keeps the rows last read on screen, next to the error. A file
    // that can't be read leaves rows empty, because read() throws before they are taken over.
    if (m_database.following()) {
        rows = m_database.rows();
        times = m_database.times();
        error = m_database.error();
    } else if (const QString path = m_watch.path(); !path.isEmpty()) {
        try {
            m_reader.read(path);
            rows = m_reader.rows();
            times = m_reader.times();
        } catch (const RecordError &e) {
            error = e.message();
        }
    }
    m_recordError->setText(error);
    m_recordError->setVisible(!error.isEmpty());

    QStringList underWay;
    for (const StationTile *t : std::as_const(m_tiles)) {
        if (!t->unitUnderWay().isEmpty())
            underWay << t->unitUnderWay();
    }
    // Units the tiles are working on are merged into this copy, for display; the record itself
    // isn't written here.
    rows = withUnitsUnderWay(rows, underWay);
    const QList<RecordRow> shown = shownRows(rows, times, m_failedOnly->isChecked());
    showInTable(*m_table, shown);

    // Counted over the whole record, not over shown, so "failed only" changes the table and leaves
    // the totals alone.
    const RecordTotals totals = totalsOf(rows, times);
    m_totalOk->setText(QStringLiteral("ok: %1").arg(totals.ok));
    m_totalVerified->setText(QStringLiteral("verified: %1").arg(totals.verified));
    m_totalFailed->setText(QStringLiteral("failed: %1").arg(totals.failed));
    m_lineTotals->setVisible(m_database.following());
    if (m_database.following())
        m_lineTotals->setText(lineTotalsText(rows, PgRecord::hostName()));
    showWaitingResults();
    // Without a rate a dash is shown instead of a 0 that would read as a standstill. Otherwise it
    // is rounded to whole units, 41.6 to 42.
    m_perHour->setText(totals.unitsPerHour
                           ? QStringLiteral("units per hour: %1").arg(*totals.unitsPerHour, 0, 'f', 0)
                           : QStringLiteral("units per hour: —"));
    QString left = QStringLiteral("—");
    // Only a PIN file can run out, so the other sources keep the dash.
    if (const ProvisionSetup s = setup(); !s.pins.isEmpty()) {
        // Read when the PIN file is chosen (or the run starts), never for a reload.
        if (s.pins != m_pinPath) {
            QString why;
            // Remembered before the read, so a file that can't be read isn't tried again at every
            // reload. The count shows "?" until another path is given or start() clears this one.
            m_pinPath = s.pins;
            m_pins = PinSource::fromFile(s.pins, false, &why);
            // m_pinsRead is set only when m_pins is, so the test of m_pinsRead below covers the
            // use of both.
            m_pinsRead = m_pins ? readPinFile(s.pins, &why) : std::nullopt;
        }
        left =
            m_pinsRead ? QString::number(m_pins->left(rows, *m_pinsRead).value_or(0)) : QStringLiteral("?");
    }
    m_pinsLeft->setText(QStringLiteral("PINs left: %1").arg(left));
}

// The record's field shows a database's connection without its password; the connection as given is kept
// for the run.
QString LineWindow::recordGiven() const {
    const QString text = m_record->text().trimmed();
    // A field that still shows the connection as followRecord() wrote it stands for the full one,
    // password included. Anything else typed there is taken as it is. Without this, just leaving
    // the field would follow a connection that has lost its password.
    if (!m_recordConnection.isEmpty() && text == shownConnection(m_recordConnection))
        return m_recordConnection;
    return text;
}

// A file is watched for its changes, a database listened to.
void LineWindow::followRecord(const QString &record) {
    const bool database = isDatabaseRecord(record);
    m_recordConnection = database ? record : QString();
    if (database)
        m_record->setText(shownConnection(record));
    // One source is set and the other emptied, so reloadRecord() never finds two.
    // LineDatabase::follow() returns at once for the connection it already has, which makes
    // repeated calls cheap.
    m_watch.setPath(database ? QString() : record);
    m_database.follow(database ? record : QString());
    m_table->setColumnHidden(kStationColumn, !database);
    const QString title = m_options.watch ? QStringLiteral("%1 — watching %2") : QStringLiteral("%1 — %2");
    // Taken from m_database after follow(), which sets shown(); the title therefore holds no
    // password either.
    setWindowTitle(database ? title.arg(kTitle, m_database.shown()) : kTitle);
}

void LineWindow::showWaitingResults() {
    // Gives 0 when no database is followed, which hides the label for a file record.
    const int waiting = m_database.waitingResults();
    m_waitingResults->setText(waiting == 1
                                  ? QStringLiteral("1 result waiting for the database")
                                  : QStringLiteral("%1 results waiting for the database").arg(waiting));
    m_waitingResults->setVisible(waiting > 0);
}

// When watching: a tile for every station of every PC, as the database last heard of it.
void LineWindow::showLineStations() {
    // Done even when not watching: the journal has no signal of its own, and the heartbeats come
    // often enough to keep the count fresh.
    showWaitingResults();
    if (!m_options.watch)
        return;
    const QList<StationBeat> &beats = m_database.stations();
    QStringList names;
    for (const StationBeat &b : beats)
        names << b.host + QLatin1Char(':') + b.port;
    // Compared as sets, so the tiles are rebuilt when a station appears or goes and not when the
    // same ones come in another order. Between such changes they live on and just take new
    // reports.
    if (QSet<QString>(names.cbegin(), names.cend()) != QSet<QString>(m_tiles.keyBegin(), m_tiles.keyEnd())) {
        qDeleteAll(m_tiles);
        m_tiles.clear();
        const int columns = qMax(1, qMin(kTileColumns, static_cast<int>(names.size())));
        for (int i = 0; i < names.size(); ++i) {
            auto *tile = new StationTile(names[i]);
            m_tileGrid->addWidget(tile, i / columns, i % columns);
            m_tiles.insert(names[i], tile);
        }
    }
    for (qsizetype i = 0; i < beats.size(); ++i)
        m_tiles.value(names[i])->reportBeat(statusOfBeat(beats[i]), beats[i].silent);
}
