// The device watch on Windows: the system's device notifications to a hidden window. Serial ports are
// announced as port arrivals and removals (DBT_DEVTYP_PORT, broadcast to every top-level window) and as
// arrivals and removals of the serial port device interface, which the window registers for.

#include "devicewatch.h"

#include "winhelpers.h"

#include <QTimer>

#include <dbt.h>

namespace {

// How long a change may go on before it is told: one plug-in brings the interface and the port notice, and
// the port's registry entries shortly after.
constexpr int kSettleMs = 500;

const GUID kComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

class NotificationWatch final : public DeviceWatch {
public:
    explicit NotificationWatch(QObject *parent) : DeviceWatch(parent) {
        m_settle = new QTimer(this);
        m_settle->setSingleShot(true);
        m_settle->setInterval(kSettleMs);
        connect(m_settle, &QTimer::timeout, this, &DeviceWatch::changed);
        m_window = createHiddenWindow(L"QuillorDeviceWatch", windowProcedure, this);
        if (!m_window)
            return;
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kComPortInterface;
        m_registration = RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    ~NotificationWatch() override {
        if (m_registration)
            UnregisterDeviceNotification(m_registration);
        if (m_window)
            DestroyWindow(m_window);
    }

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DEVICECHANGE) {
            auto *self = reinterpret_cast<NotificationWatch *>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self && concernsSerialPorts(wParam, lParam))
                self->m_settle->start();
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    static bool concernsSerialPorts(WPARAM event, LPARAM data) {
        if (event == DBT_DEVNODES_CHANGED)
            return false; // any device at all; the port's own notice follows when it is one
        if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
            return false;
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(data);
        return header && (header->dbch_devicetype == DBT_DEVTYP_PORT ||
                          header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE);
    }

    HWND m_window = nullptr;
    HDEVNOTIFY m_registration = nullptr;
    QTimer *m_settle = nullptr;
};

} // namespace

DeviceWatch *DeviceWatch::forSystem(QObject *parent, const QString &) {
    return new NotificationWatch(parent);
}
