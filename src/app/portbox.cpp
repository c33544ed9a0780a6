#include "portbox.h"

#include "errors.h"
#include "portmap.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTimer>

#include <memory>

namespace {

QString assignedText(int number, const QString &device) {
    return QStringLiteral("COM%1 is now %2").arg(number).arg(device);
}

// The system's serial devices, asked for again only when the watch says they changed. Asking opens each
// built-in serial port to see whether hardware is behind it, which would pulse its modem lines (and could
// wait on its carrier) at every look.
PortBox::DeviceSource systemDevices(DeviceWatch *watch, QObject *context) {
    struct Seen {
        QList<SerialDevice> devices;
        bool stale = true;
    };
    auto seen = std::make_shared<Seen>();
    QObject::connect(watch, &DeviceWatch::changed, context, [seen] { seen->stale = true; });
    return [seen] {
        if (seen->stale) {
            seen->devices = detectSerialDevices();
            seen->stale = false;
        }
        return seen->devices;
    };
}

QString menuText(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

PortBox::PortBox(QComboBox *box, const QString &portMapDir, DeviceSource devices, DeviceWatch *watch, Log log,
                 QObject *parent)
    : QObject(parent), m_box(box), m_portMapDir(portMapDir), m_log(std::move(log)) {
    setObjectName(QStringLiteral("portBox"));
    if (!watch)
        watch = DeviceWatch::forSystem(this);
    // The source learns of a change first, so that the look that follows asks the system again.
    m_source = devices ? std::move(devices) : systemDevices(watch, this);
    connect(watch, &DeviceWatch::changed, this, &PortBox::refresh);
    // The menu changes the port map; where the COM numbers are the system's own, there is none to change.
    if (portMapInUse()) {
        m_box->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_box, &QWidget::customContextMenuRequested, this,
                [this](const QPoint &pos) { showMenu(m_box->mapToGlobal(pos)); });
        // The editable box's text field covers most of it and has a menu of its own.
        if (QLineEdit *field = m_box->lineEdit()) {
            field->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(field, &QWidget::customContextMenuRequested, this,
                    [this, field](const QPoint &pos) { showMenu(field->mapToGlobal(pos)); });
        }
    }
    connect(m_box, &QComboBox::currentIndexChanged, this, [this] { updateTooltips(); });
    connect(m_box, &QComboBox::editTextChanged, this, [this] { updateTooltips(); });
    m_box->view()->installEventFilter(this);

    // The first look waits for the event loop: asking the system for its serial devices takes longer than
    // showing the whole window, and the window need not wait for it.
    // Later looks follow the watch (a device plugged in or out), the list opening and the menu: nothing runs
    // while nothing changes.
    QTimer::singleShot(0, this, &PortBox::refresh);
}

void PortBox::refresh() {
    // Only devices that have appeared since the last look get a number: one whose number was cleared by hand
    // stays without until it is plugged in again.
    QSet<QString> known;
    for (const SerialDevice &d : std::as_const(m_devices))
        known << d.systemPath;
    m_devices = m_source();
    QList<SerialDevice> candidates = m_devices;
    for (SerialDevice &d : candidates)
        d.removable = d.removable && (!m_lookedBefore || !known.contains(d.systemPath));
    m_lookedBefore = true;
    try {
        const QList<QPair<int, QString>> assigned = assignNewDevices(m_portMapDir, candidates);
        for (const auto &[number, device] : assigned)
            m_log(assignedText(number, device));
        m_lastError.clear();
    } catch (const QuillorError &e) {
        const QString text = QString::fromUtf8(e.what());
        if (text != m_lastError)
            m_log(text);
        m_lastError = text;
    }
    updateTooltips();
}

void PortBox::updateTooltips() {
    for (int i = 0; i < m_box->count(); ++i) {
        const QString tip = portTooltip(describePort(i + 1, m_portMapDir, m_devices));
        if (m_box->itemData(i, Qt::ToolTipRole).toString() != tip)
            m_box->setItemData(i, tip, Qt::ToolTipRole);
    }
    const QString current =
        number() > 0 ? portTooltip(describePort(number(), m_portMapDir, m_devices)) : QString();
    if (m_box->toolTip() != current)
        m_box->setToolTip(current);
}

bool PortBox::eventFilter(QObject *watched, QEvent *event) {
    // The list is about to be looked at: show what the numbers open now.
    if (event->type() == QEvent::Show)
        refresh();
    return QObject::eventFilter(watched, event);
}

void PortBox::fillMenu(QMenu *menu) {
    refresh();
    const int number = this->number();
    if (number < 1) {
        menu->addAction(QStringLiteral("Select a COM number first"))->setEnabled(false);
        return;
    }
    const PortDescription port = describePort(number, m_portMapDir, m_devices);
    for (const SerialDevice &d : std::as_const(m_devices)) {
        const QString device = d.stablePath.isEmpty() ? d.systemPath : d.stablePath;
        QAction *action =
            menu->addAction(menuText(QStringLiteral("Assign %1 to COM%2").arg(device).arg(number)));
        action->setEnabled(port.device != device);
        connect(action, &QAction::triggered, this, [this, number, device] { assign(number, device); });
    }
    if (m_devices.isEmpty())
        menu->addAction(QStringLiteral("No serial devices found"))->setEnabled(false);
    menu->addSeparator();
    QAction *clearAction = menu->addAction(QStringLiteral("Clear COM%1").arg(number));
    clearAction->setEnabled(port.mapped);
    connect(clearAction, &QAction::triggered, this, [this, number] { clear(number); });
}

int PortBox::number() const {
    return comNumber(m_box->currentText()).value_or(0);
}

void PortBox::showMenu(const QPoint &pos) {
    QMenu menu(m_box);
    menu.setObjectName(QStringLiteral("portMenu"));
    fillMenu(&menu);
    menu.exec(pos);
}

void PortBox::assign(int number, const QString &device) {
    try {
        assignPort(number, device, m_portMapDir);
        m_log(assignedText(number, device));
    } catch (const QuillorError &e) {
        m_log(QString::fromUtf8(e.what()));
    }
    updateTooltips();
}

void PortBox::clear(int number) {
    try {
        clearPort(number, m_portMapDir);
        // Without its link the number opens its built-in device again.
        m_log(assignedText(number, describePort(number, m_portMapDir, m_devices).device));
    } catch (const QuillorError &e) {
        m_log(QString::fromUtf8(e.what()));
    }
    updateTooltips();
}
