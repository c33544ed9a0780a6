#include "mainfmt.h"

#include "dialogs.h"
#include "errors.h"
#include "logview.h"
#include "module.h"
#include "openfailure.h"
#include "parametersequence.h"
#include "portbox.h"
#include "portstatus.h"
#include "profile.h"
#include "vacomm.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

namespace {

// Controls stand where the window's layout puts them, in pixels relative to their parent.
template <typename W> W *named(W *widget, const char *name, const QRect &bounds = {}) {
    widget->setObjectName(QLatin1String(name));
    if (!bounds.isNull())
        widget->setGeometry(bounds);
    return widget;
}

QComboBox *makeList(QWidget *parent, const char *name, const QStringList &items, int selected,
                    const QRect &bounds) {
    auto *box = named(new QComboBox(parent), name, bounds);
    box->addItems(items);
    box->setCurrentIndex(selected);
    return box;
}

// Accepts text without characters below 0x20, typed or pasted.
class NoControlCharacters : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override {
        for (const QChar c : input) {
            if (c.unicode() < 0x20)
                return Invalid;
        }
        return Acceptable;
    }
};

// An eye, drawn rather than taken from the style's image files: loading those probes every image format
// plug-in while the window is being built.
QIcon eyeIcon(const QColor &colour) {
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        painter.setPen(QPen(colour, 1.2));
        QPainterPath lids;
        lids.moveTo(1.5, 8);
        lids.quadTo(8, 1, 14.5, 8);
        lids.quadTo(8, 15, 1.5, 8);
        painter.drawPath(lids);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(8, 8), 2.3, 2.3);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A label standing to the left of its control, on the same row, sized to its text; it names the control for
// assistive technology ("Parity Check :" names it "Parity Check").
void labelFor(QWidget *parent, const char *name, const QString &text, QWidget *control) {
    auto *label = named(new QLabel(text, parent), name);
    label->adjustSize();
    const QRect bounds = control->geometry();
    label->move(bounds.left() - label->width() - 4, bounds.top() + (bounds.height() - label->height()) / 2);
    label->setBuddy(control);
    QString accessible = text.trimmed();
    if (accessible.endsWith(QLatin1Char(':')))
        accessible.chop(1);
    control->setAccessibleName(accessible.trimmed());
}

// Where a font other than the one the window was laid out for is wider (a desktop without Tahoma falls back
// to a wider face), a check box, label or button grows to its text's size, rightwards (the layout leaves room
// to the right of each); controls whose text fits keep their bounds. Widgets placed by a layout are left to
// it.
void growToFitText(QWidget *window) {
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!qobject_cast<QCheckBox *>(w) && !qobject_cast<QLabel *>(w) && !qobject_cast<QPushButton *>(w))
            continue;
        QWidget *parent = w->parentWidget();
        if (!parent || parent->layout())
            continue;
        const QSize hint = w->sizeHint();
        QRect bounds = w->geometry();
        if (hint.width() <= bounds.width() && hint.height() <= bounds.height())
            continue;
        bounds.setWidth(qMax(bounds.width(), hint.width()));
        bounds.setHeight(qMax(bounds.height(), hint.height()));
        w->setGeometry(bounds);
    }
}

} // namespace

TMainFmt::TMainFmt(const MainOptions &options, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_dialogs(options.dialogs) {
    Q_ASSERT(m_dialogs);
    setObjectName(QStringLiteral("MainFmt"));
    buildControls();
    m_session = std::make_unique<AdapterSession>(options.timings, options.portMapDir, options.captureDir);
    connectSession();
    m_portBox = new PortBox(
        cbPort, options.portMapDir, options.serialDevices, options.deviceWatch,
        [this](const QString &text) { AddLog(text); }, this);
    trackUserEdits();
    connect(cbModule, &QComboBox::currentIndexChanged, this,
            [this](int index) { guarded([this, index] { chooseModule(index); }); });

    connect(btnPort, &QPushButton::clicked, this, [this] { guarded([this] { btnPortClick(); }); });
    connect(btnRead, &QPushButton::clicked, this, [this] { guarded([this] { btnReadClick(); }); });
    connect(btnWrite, &QPushButton::clicked, this, [this] { guarded([this] { btnWriteClick(); }); });
    connect(btnLoadProfile, &QPushButton::clicked, this,
            [this] { guarded([this] { btnLoadProfileClick(); }); });
    connect(btnSaveProfile, &QPushButton::clicked, this,
            [this] { guarded([this] { btnSaveProfileClick(); }); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });
    Timer1->start();

    FormCreate();
}

TMainFmt::~TMainFmt() {
    // The port closes without its close event; the capture file is closed so nothing captured is lost.
    m_session.reset();
}

// What the user types, ticks or picks is known to a write from then on, even a field blanked on purpose.
void TMainFmt::trackUserEdits() {
    for (const Parameter &p : kVocabulary) {
        QWidget *w = m_paramControls[static_cast<size_t>(p.key)];
        const auto known = [this, key = p.key] { showKnown(key, Known::Given); };
        if (auto *check = qobject_cast<QCheckBox *>(w))
            connect(check, &QCheckBox::clicked, this, known);
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            connect(edit, &QLineEdit::textEdited, this, known);
        else if (auto *list = qobject_cast<QComboBox *>(w))
            connect(list, &QComboBox::activated, this, known);
    }
}

void TMainFmt::buildControls() {
    setWindowTitle(QStringLiteral("Quillor"));
    setFont(QFont(QStringLiteral("Tahoma"), 9));
    setFixedSize(892, 595);
    setAutoFillBackground(true);

    btnPort = named(new QPushButton(QStringLiteral("Open Port"), this), "btnPort", {12, 4, 75, 25});
    btnRead = named(new QPushButton(QStringLiteral("Read Parmeters"), this), "btnRead", {12, 35, 102, 25});
    btnWrite =
        named(new QPushButton(QStringLiteral("Write Parmeters"), this), "btnWrite", {120, 35, 102, 25});
    setPortTag(0);

    GroupBox3 = named(new QGroupBox(QStringLiteral("COM Port "), this), "GroupBox3", {248, 8, 621, 68});
    QStringList ports;
    for (int n = 1; n <= 22; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    cbPort = makeList(GroupBox3, "cbPort", ports, 0, {43, 15, 145, 22});
    cbPort->setEditable(true);
    cbPort->setInsertPolicy(QComboBox::NoInsert);
    labelFor(GroupBox3, "Label1", QStringLiteral("Port : "), cbPort);
    QStringList speeds;
    for (int s : kPcSpeeds)
        speeds << QString::number(s);
    ComboBox3 = makeList(GroupBox3, "ComboBox3", speeds, 4, {57, 43, 145, 22});
    labelFor(GroupBox3, "Label11", QStringLiteral("Speed :"), ComboBox3);
    ComboBox1 = makeList(GroupBox3, "ComboBox1", wordList(kParityWords), 0, {294, 15, 145, 22});
    labelFor(GroupBox3, "Label9", QStringLiteral("Parity Check :"), ComboBox1);
    ComboBox2 = makeList(GroupBox3, "ComboBox2", wordList(kStopBitWords), 0, {294, 43, 57, 22});
    labelFor(GroupBox3, "Label10", QStringLiteral("Stop Bit :"), ComboBox2);
    CheckBox1 =
        named(new QCheckBox(QStringLiteral("Flow Control"), GroupBox3), "CheckBox1", {456, 18, 97, 17});
    // The module on the port, below the flow control, in the group's spare spot.
    cbModule = named(new QComboBox(GroupBox3), "cbModule", {456, 43, 145, 22});
    for (const QString &id : moduleIds()) {
        const Module module = *moduleFromId(id);
        cbModule->addItem(moduleTitle(module), static_cast<int>(module));
    }
    cbModule->setCurrentIndex(cbModule->findData(static_cast<int>(Module::Rs232)));
    labelFor(GroupBox3, "Label12", QStringLiteral("Module :"), cbModule);

    PageControl1 = named(new QTabWidget(this), "PageControl1", {12, 82, 857, 461});
    TabSheet1 = named(new QWidget, "TabSheet1");
    PageControl1->addTab(TabSheet1, QStringLiteral("Parameter"));

    // Name and PIN go onto the line inside one command: a control character would end it and start another.
    auto *noControls = new NoControlCharacters(this);
    edName = named(new QLineEdit(TabSheet1), "edName", {61, 8, 162, 22});
    edName->setValidator(noControls);
    labelFor(TabSheet1, "Label2", QStringLiteral("Name : "), edName);
    edAddress = named(new QLineEdit(TabSheet1), "edAddress", {61, 41, 162, 22});
    edAddress->setReadOnly(true);
    labelFor(TabSheet1, "Label3", QStringLiteral("Address :"), edAddress);
    edPIN = named(new QLineEdit(TabSheet1), "edPIN", {61, 70, 162, 22});
    edPIN->setValidator(noControls);
    edPIN->setEchoMode(QLineEdit::Password);
    auto *reveal = edPIN->addAction(eyeIcon(palette().color(QPalette::Text)), QLineEdit::TrailingPosition);
    reveal->setObjectName(QStringLiteral("actRevealPIN"));
    reveal->setCheckable(true);
    reveal->setToolTip(QStringLiteral("Show the PIN"));
    connect(reveal, &QAction::toggled, edPIN,
            [this](bool shown) { edPIN->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    labelFor(TabSheet1, "Label4", QStringLiteral("PIN :"), edPIN);
    cbRole = makeList(TabSheet1, "cbRole", wordList(kRoleWords), -1, {64, 98, 145, 22});
    labelFor(TabSheet1, "Label5", QStringLiteral("ROLE :"), cbRole);

    chkAuto = named(new QCheckBox(QStringLiteral("Auto"), TabSheet1), "chkAuto", {249, 11, 97, 17});
    chkDetect = named(
        new QCheckBox(
            QStringLiteral("Detect the voltage of the power supply and set the alert value of low power"),
            TabSheet1),
        "chkDetect", {249, 37, 450, 17});
    chkDIP = named(new QCheckBox(QStringLiteral("DIP"), TabSheet1), "chkDIP", {249, 64, 97, 17});
    chkDiscover =
        named(new QCheckBox(QStringLiteral("Discover"), TabSheet1), "chkDiscover", {357, 64, 97, 17});
    chkReconnect =
        named(new QCheckBox(QStringLiteral("Reconnect"), TabSheet1), "chkReconnect", {447, 64, 97, 17});

    GroupBox1 = named(new QGroupBox(QStringLiteral("Baud"), TabSheet1), "GroupBox1", {16, 132, 431, 131});
    cbBaud = makeList(GroupBox1, "cbBaud", wordList(kSpeedRates), -1, {98, 22, 145, 22});
    labelFor(GroupBox1, "Label6", QStringLiteral("Speed :"), cbBaud);
    cbParity = makeList(GroupBox1, "cbParity", wordList(kParityWords), -1, {98, 50, 145, 22});
    labelFor(GroupBox1, "Label7", QStringLiteral("Parity Check :"), cbParity);
    cbStop = makeList(GroupBox1, "cbStop", wordList(kStopBitWords), -1, {98, 78, 57, 22});
    labelFor(GroupBox1, "Label8", QStringLiteral("Stop Bit :"), cbStop);
    chkFlow = named(new QCheckBox(QStringLiteral("Flow Control"), GroupBox1), "chkFlow", {11, 106, 97, 17});
    btnLoadProfile = named(new QPushButton(QStringLiteral("Load Profile..."), TabSheet1), "btnLoadProfile",
                           {460, 140, 110, 25});
    btnSaveProfile = named(new QPushButton(QStringLiteral("Save Profile..."), TabSheet1), "btnSaveProfile",
                           {460, 171, 110, 25});
    EnableParamButtons(false);

    GroupBox2 =
        named(new QGroupBox(QStringLiteral("System Log"), TabSheet1), "GroupBox2", {16, 274, 821, 141});
    memLog = named(new LogView(GroupBox2), "memLog");
    auto *logLayout = new QVBoxLayout(GroupBox2);
    logLayout->setContentsMargins(4, 4, 4, 4);
    logLayout->addWidget(memLog);

    m_paramControls = {chkAuto, chkDetect, chkDIP, chkReconnect, chkDiscover, edName, edAddress,
                       edPIN,   cbRole,    cbBaud, cbParity,     cbStop,      chkFlow};

    StatusBar1 = named(new QStatusBar(this), "StatusBar1", {0, 571, 892, 24});
    StatusBar1->setSizeGripEnabled(false);
    clockPanel = named(new QLabel(StatusBar1), "clockPanel");
    clockPanel->setFixedWidth(200);
    portPanel = named(new QLabel(StatusBar1), "portPanel");
    StatusBar1->addWidget(clockPanel);
    StatusBar1->addWidget(portPanel, 1);
    progressPanel = named(new QLabel(StatusBar1), "progressPanel");
    StatusBar1->addWidget(progressPanel);
    progressPanel->hide();

    memLog->setAccessibleName(GroupBox2->title());
    // Tab order follows reading order: the port group, the buttons, then the page top to bottom, left to
    // right.
    // The page control takes its turn through its tab bar: ordering the compound widget itself splits the
    // chain. The module list, added later to the port group, comes last.
    const QList<QWidget *> order = {cbPort,      ComboBox1,      CheckBox1,
                                    ComboBox3,   ComboBox2,      btnPort,
                                    btnRead,     btnWrite,       PageControl1->tabBar(),
                                    edName,      chkAuto,        edAddress,
                                    chkDetect,   edPIN,          chkDIP,
                                    chkDiscover, chkReconnect,   cbRole,
                                    cbBaud,      cbParity,       cbStop,
                                    chkFlow,     btnLoadProfile, btnSaveProfile,
                                    memLog,      cbModule};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    growToFitText(this);
}

template <typename Handler> void TMainFmt::guarded(Handler &&handler) {
    // No exception may cross the event loop: what escapes a handler is shown in the error box.
    try {
        handler();
    } catch (const std::exception &e) {
        m_dialogs->showError(this, QString::fromUtf8(e.what()));
    } catch (...) {
        m_dialogs->showError(this, QStringLiteral("Unknown error"));
    }
}

void TMainFmt::FormCreate() {
    clockPanel->setText(m_session->timestampNow());
    portPanel->setText(QStringLiteral("Close"));
}

void TMainFmt::Timer1Timer() {
    clockPanel->setText(m_session->timestampNow());
}

void TMainFmt::VaComm1Close() {
    portPanel->setText(QStringLiteral("Close"));
    EnableParamButtons(false);
}

void TMainFmt::AddLog(const QString &text) {
    m_session->log(text);
}

// The session's events, each turned into controls and boxes.
void TMainFmt::connectSession() {
    AdapterSession *s = m_session.get();
    connect(s, &AdapterSession::logEntry, this, [this](QByteArrayView entry) { memLog->appendUtf8(entry); });
    // It may be another adapter now: what a read learned before is known no more.
    connect(s, &AdapterSession::portOpened, this, &TMainFmt::forgetReadValues);
    connect(s, &AdapterSession::portClosed, this, &TMainFmt::VaComm1Close);
    // The module is chosen while the port is closed: its greeting and every command depend on it.
    connect(s, &AdapterSession::portOpened, this, [this] { cbModule->setEnabled(false); });
    connect(s, &AdapterSession::portClosed, this, [this] { cbModule->setEnabled(true); });
    connect(s, &AdapterSession::lost, this, [this] { setPortTag(0); });
    connect(s, &AdapterSession::remoteConnected, this, [this] { EnableParamButtons(false); });
    connect(s, &AdapterSession::handlingFailed, this,
            [this](const QString &message) { m_dialogs->showError(this, message); });
    connect(s, &AdapterSession::stepStarted, this, &TMainFmt::stepStarted);
    connect(s, &AdapterSession::valueRead, this,
            [this](Key key, const ControlValue &v) { setValue(key, v, Known::Read); });
    connect(s, &AdapterSession::valueNotRead, this, &TMainFmt::setUnknown);
}

QString TMainFmt::logText() const {
    return memLog->toPlainText();
}

void TMainFmt::EnableParamButtons(bool enabled) {
    m_paramButtonsEnabled = enabled;
    applyButtonStates();
}

// While a read or write runs, the parameter and profile buttons take no click: a second sequence inside the
// first one's reply wait would share its response buffer. When it ends they are as the port and data mode
// then allow.
void TMainFmt::applyButtonStates() {
    btnWrite->setEnabled(m_paramButtonsEnabled && !m_busy);
    btnRead->setEnabled(m_paramButtonsEnabled && !m_busy);
    btnLoadProfile->setEnabled(!m_busy);
    btnSaveProfile->setEnabled(!m_busy);
}

void TMainFmt::setPortTag(int tag) {
    btnPort->setProperty("Tag", tag);
    btnPort->setText(tag == 0 ? QStringLiteral("Open Port") : QStringLiteral("Close Port"));
}

bool TMainFmt::portOpen() const {
    return m_session->isOpen();
}

void TMainFmt::btnPortClick() {
    // A click while the adapter is being greeted would open the port a second time.
    if (m_opening)
        return;
    if (btnPort->property("Tag").toInt() == 0)
        openPort();
    else
        closePort();
}

void TMainFmt::openPort() {
    m_opening = true;
    const auto done = qScopeGuard([this] { m_opening = false; });
    LineSettings s;
    s.portNum = m_portBox->number();
    s.parity = static_cast<Parity>(qBound(0, ComboBox1->currentIndex(), 2));
    s.stopbits = ComboBox2->currentIndex() == 1 ? StopBits::Two : StopBits::One;
    s.outCtsFlow = CheckBox1->isChecked();
    s.outDsrFlow = s.outCtsFlow;
    s.baudrate = kPcSpeeds[static_cast<size_t>(qBound(0, ComboBox3->currentIndex(), 7))];
    const AdapterSession::OpenResult result = m_session->open(s);
    // A module's greeting learns its firmware, which may have settings the family's first guess lacks.
    showModuleSettings();
    if (result == AdapterSession::OpenResult::Ready) {
        setPortTag(1);
        portPanel->setText(portStatusText(m_session->settings()));
        EnableParamButtons(true);
    } else {
        EnableParamButtons(false);
    }
}

void TMainFmt::closePort() {
    m_session->close();
    setPortTag(0);
}

Reply TMainFmt::SendCommand(const QByteArray &command, Secrecy secrecy) {
    return m_session->sendCommand(command, secrecy);
}

template <typename Run> void TMainFmt::runParameters(Run &&run) {
    m_busy = true;
    applyButtonStates();
    const auto idle = qScopeGuard([this] {
        m_busy = false;
        applyButtonStates();
        progressPanel->hide();
    });
    run();
}

void TMainFmt::btnReadClick() {
    runParameters([this] { m_session->read(shownValues()); });
}

// The known values go out; each changed serial setting is asked about on its way, and a confirmed speed
// change closes the port as a click on the port button would (or, had the user closed it meanwhile, opens
// it again).
void TMainFmt::btnWriteClick() {
    runParameters([this] {
        const int steps = m_session->beginWrite(knownValues());
        for (WriteAction a = m_session->continueWrite(); a.kind != WriteAction::Kind::End;
             a = m_session->continueWrite()) {
            if (a.kind == WriteAction::Kind::Ask)
                m_session->answerWrite(confirmSettingChange(a.key, a.consequence));
            else
                btnPortClick();
        }
        if (steps == 0)
            AddLog(QStringLiteral("Nothing to write: read the parameters, load a profile or fill the form "
                                  "first"));
    });
}

void TMainFmt::stepStarted(ParamDirection direction, int step, int total, Key key) {
    progressPanel->setText(
        QStringLiteral("%1 %2 of %3: %4")
            .arg(direction == ParamDirection::Read ? QStringLiteral("Reading") : QStringLiteral("Writing"))
            .arg(step)
            .arg(total)
            .arg(QLatin1String(parameter(key).keyword)));
    progressPanel->show();
}

namespace {
const QString kProfileFilter = QStringLiteral("Quillor profiles (*.json);;All files (*)");
}

// Fills the form from the profile's keys and writes nothing: the user presses Write. A refused profile
// changes nothing.
void TMainFmt::btnLoadProfileClick() {
    const QString path = m_dialogs->askOpenFileName(this, QStringLiteral("Load Profile"), kProfileFilter);
    if (path.isEmpty())
        return;
    const Profile profile = Profile::load(path);
    // A profile for another module chooses it, while the port is closed.
    if (profile.module() && cbModule->isEnabled())
        cbModule->setCurrentIndex(cbModule->findData(static_cast<int>(*profile.module())));
    for (Key key : profile.keys())
        setValue(key, profile.value(key));
}

// The form's known values as a profile: what no read, profile or user filled is left out, as is a list
// without a selection, and the PIN unless the user asks. A profile of values nobody knows would blank every
// adapter it is written to.
void TMainFmt::btnSaveProfileClick() {
    QList<Key> keys;
    for (const Parameter &p : kVocabulary) {
        if (isWritable(p.key) && isKnown(p.key) && unusableReason(p.key).isEmpty() &&
            (p.control != ControlKind::List || value(p.key).index >= 0))
            keys << p.key;
    }
    if (keys.isEmpty()) {
        AddLog(QStringLiteral("Nothing to save: read the parameters, load a profile or fill the form first"));
        return;
    }
    const QString path = m_dialogs->askSaveFileName(this, QStringLiteral("Save Profile"), kProfileFilter);
    if (path.isEmpty())
        return;
    const bool withPin =
        keys.contains(Key::Pin) &&
        m_dialogs->askYesNo(
            this, QStringLiteral("Include the PIN in the profile? The file will be readable by you only."),
            QStringLiteral("Save Profile"));
    Profile profile;
    // A profile says which module it is for; one of the RS-232 adapter stays as it always was.
    if (m_session->dialect().module != Module::Rs232)
        profile.setModule(m_session->dialect().module);
    for (Key key : std::as_const(keys)) {
        if (key != Key::Pin || withPin)
            profile.set(key, value(key));
    }
    profile.save(path);
}

ControlValue TMainFmt::value(Key key) const {
    QWidget *w = m_paramControls[static_cast<size_t>(key)];
    ControlValue v;
    if (auto *check = qobject_cast<QCheckBox *>(w))
        v.checked = check->isChecked();
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        v.text = edit->text().toLocal8Bit();
    else if (auto *list = qobject_cast<QComboBox *>(w))
        v.index = list->currentIndex();
    return v;
}

void TMainFmt::setValue(Key key, const ControlValue &v, Known how) {
    showKnown(key, how);
    QWidget *w = m_paramControls[static_cast<size_t>(key)];
    if (auto *check = qobject_cast<QCheckBox *>(w))
        check->setChecked(v.checked);
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        edit->setText(QString::fromLatin1(v.text));
    else if (auto *list = qobject_cast<QComboBox *>(w))
        list->setCurrentIndex(v.index);
}

ParamValues TMainFmt::shownValues() const {
    ParamValues values;
    for (const Parameter &p : kVocabulary)
        values.set(p.key, value(p.key));
    return values;
}

ParamValues TMainFmt::knownValues() const {
    ParamValues values;
    for (const Parameter &p : kVocabulary) {
        if (isKnown(p.key) && unusableReason(p.key).isEmpty())
            values.set(p.key, value(p.key));
    }
    return values;
}

void TMainFmt::forgetReadValues() {
    for (const Parameter &p : kVocabulary) {
        if (m_known[static_cast<size_t>(p.key)] == Known::Read)
            setUnknown(p.key,
                       QStringLiteral("not read from this adapter: read before the port opened again"));
    }
}

void TMainFmt::setUnknown(Key key, const QString &why) {
    showKnown(key, Known::No, why);
}

// A value shown but not known keeps its text, greyed, with the reason as its tooltip.
void TMainFmt::showKnown(Key key, Known how, const QString &why) {
    m_known[static_cast<size_t>(key)] = how;
    m_unknownWhy[static_cast<size_t>(key)] = how == Known::No ? why : QString();
    showMark(key);
}

// A setting the module can't use says why instead; it is disabled (see showModuleSettings()).
void TMainFmt::showMark(Key key) {
    QWidget *w = m_paramControls[static_cast<size_t>(key)];
    QString mark = unusableReason(key);
    if (mark.isEmpty())
        mark = m_unknownWhy[static_cast<size_t>(key)];
    if (w->toolTip() == mark)
        return;
    w->setToolTip(mark);
    QPalette palette; // the inherited one
    if (!mark.isEmpty()) {
        palette = w->palette();
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                palette.setColor(group, role, palette.color(QPalette::Disabled, role));
        }
    }
    w->setPalette(palette);
}

// A change that does more than the setting says so and asks; any other is the port's usual warning.
bool TMainFmt::confirmSettingChange(Key key, const QString &consequence) {
    const QString text =
        consequence.isEmpty()
            ? QStringLiteral("Change COM PORT setting will be disconnect !")
            : QStringLiteral("%1: %2. Write it?")
                  .arg(m_paramControls[static_cast<size_t>(key)]->accessibleName(), consequence);
    return m_dialogs->askYesNo(this, text, QStringLiteral("Warring"));
}

// The session speaks the chosen module's dialect from now on; its firmware is learned when the port opens.
void TMainFmt::chooseModule(int index) {
    const Module module = static_cast<Module>(cbModule->itemData(index).toInt());
    m_session->setDialect(defaultDialect(module));
    showModuleSettings();
    const Dialect &d = m_session->dialect();
    if (d.atModeSpeed() != 0) {
        QString who = QString::fromLatin1(d.who);
        who[0] = who[0].toUpper();
        AddLog(QStringLiteral("%1 answers AT commands at %2 bit/s in AT mode (its KEY pin held high at "
                              "power-up), whatever its UART setting")
                   .arg(who)
                   .arg(d.atModeSpeed()));
    }
}

// What the module lacks, or has but can neither read nor write, is disabled, with the reason as its tooltip.
void TMainFmt::showModuleSettings() {
    for (const Parameter &p : kVocabulary) {
        m_paramControls[static_cast<size_t>(p.key)]->setEnabled(unusableReason(p.key).isEmpty());
        showMark(p.key);
    }
}

QString TMainFmt::unusableReason(Key key) const {
    const Dialect &d = m_session->dialect();
    if (d.module == Module::Rs232)
        return {};
    if (!d.has(key))
        return d.whyNot(key, true);
    if (!d.readable(key) && !d.writable(key))
        return d.whyNot(key, false);
    return {};
}

void TMainFmt::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        m_session->setTimestampFormat(TimestampFormat::fromLocale(QLocale::system()));
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        growToFitText(this);
    QWidget::changeEvent(event);
}

void TMainFmt::closeEvent(QCloseEvent *event) {
    // A reply wait in progress ends now, so the program can end; the capture file is closed.
    m_session->shutDown();
    QWidget::closeEvent(event);
}
