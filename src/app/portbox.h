#pragma once

#include "devicewatch.h"
#include "portdiscovery.h"

#include <QObject>
#include <QString>

#include <functional>

class QComboBox;
class QMenu;
class QPoint;

// The port box's knowledge of the serial devices: each item's tooltip says what its COM number opens. Where
// COM numbers go through the port map (Linux), a context menu also assigns a detected device to the selected
// number or clears it, and a USB or modem-class device that has no number yet gets one, at start and whenever
// it is plugged in while the window is open, with a log line saying where it went. On Windows, where the COM
// numbers are the system's own, the tooltips name the device behind each.
class PortBox : public QObject {
    Q_OBJECT
public:
    using DeviceSource = std::function<QList<SerialDevice>()>;
    using Log = std::function<void(const QString &)>;

    // devices: where the serial devices come from; the system's (detectSerialDevices, asked again when the
    // watch says they changed) when empty. watch: tells when to look again; the system's
    // (DeviceWatch::forSystem) when null. Not owned; must outlive the port box.
    PortBox(QComboBox *box, const QString &portMapDir, DeviceSource devices, DeviceWatch *watch, Log log,
            QObject *parent = nullptr);

    // Asks for the devices again, gives new removable ones a number and renews the tooltips.
    void refresh();
    // Fills a menu with the port box's actions for the selected COM number.
    void fillMenu(QMenu *menu);
    // The COM number chosen: an item of the list (COM1 to COM22) or one typed into its field (any of COM1 to
    // COM256); 0 when the field names none.
    int number() const;

private:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showMenu(const QPoint &pos);
    void assign(int number, const QString &device);
    void clear(int number);
    void updateTooltips();

    QComboBox *m_box;
    QString m_portMapDir;
    DeviceSource m_source;
    Log m_log;
    QList<SerialDevice> m_devices; // as found at the last look
    bool m_lookedBefore = false;
    QString m_lastError; // logged once, not at every look
};
