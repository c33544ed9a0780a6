// The device watch on Linux: inotify on the device folder and on the folders of the stable names below it.
// The kernel's devtmpfs creates a node the moment a device appears, udev or no udev (a container has none),
// and inotify reports it; a udev monitor would see nothing where udevd does not run.

#include "devicewatch.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// How long a change may go on before it is told: udev makes a device's stable name shortly after the kernel
// made its node, and both belong to one arrival.
constexpr int kSettleMs = 500;
// Only where inotify can't be had (its per-user limit reached): how often the folders are listed instead.
constexpr int kFallbackPollMs = 2000;

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// A name in the device folder that a serial device or the folder of stable names can have. Other nodes
// (disks, loop devices, input devices) come and go without concerning the port box.
bool serialName(const char *name) {
    const QLatin1String n(name);
    return n.startsWith(QLatin1String("tty")) || n.startsWith(QLatin1String("rfcomm")) ||
           n == QLatin1String("serial");
}

class InotifyWatch final : public DeviceWatch {
public:
    InotifyWatch(const QString &deviceFolder, QObject *parent)
        : DeviceWatch(parent), m_devices(deviceFolder),
          m_serial(QDir(deviceFolder).filePath(QStringLiteral("serial"))),
          m_byId(QDir(deviceFolder).filePath(QStringLiteral("serial/by-id"))) {
        m_settle = new QTimer(this);
        m_settle->setSingleShot(true);
        m_settle->setInterval(kSettleMs);
        connect(m_settle, &QTimer::timeout, this, &DeviceWatch::changed);

        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_devicesWatch =
                ::inotify_add_watch(m_fd, QFile::encodeName(m_devices).constData(), kFolderEvents);
        if (m_devicesWatch < 0) {
            pollInstead();
            return;
        }
        armSerialFolders();
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &InotifyWatch::readEvents);
    }

    ~InotifyWatch() override {
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    // The folders of stable names exist only while a device has one; each is watched from when it appears
    // (adding a watch twice keeps the one there).
    void armSerialFolders() {
        m_serialWatch = ::inotify_add_watch(m_fd, QFile::encodeName(m_serial).constData(), kFolderEvents);
        m_byIdWatch = ::inotify_add_watch(m_fd, QFile::encodeName(m_byId).constData(), kFolderEvents);
    }

    void readEvents() {
        alignas(inotify_event) std::array<char, 16 * 1024> buffer;
        bool relevant = false;
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer.data() + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW)
                    relevant = true; // events were lost: look again to be sure
                else if (event->wd == m_devicesWatch)
                    relevant = relevant || (event->len > 0 && serialName(event->name));
                else if (event->wd == m_serialWatch || event->wd == m_byIdWatch)
                    relevant = true;
            }
        }
        if (!relevant)
            return;
        armSerialFolders();
        m_settle->start();
    }

    // The folders' serial names, listed at an interval and told when they differ: the old way, kept for a
    // system that refuses inotify.
    void pollInstead() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_listed = listing();
        auto *poll = new QTimer(this);
        poll->setInterval(kFallbackPollMs);
        connect(poll, &QTimer::timeout, this, [this] {
            QStringList now = listing();
            if (now == m_listed)
                return;
            m_listed = std::move(now);
            emit changed();
        });
        poll->start();
    }

    QStringList listing() const {
        QStringList nodes = QDir(m_devices).entryList(QDir::System | QDir::Files | QDir::Dirs);
        nodes.removeIf([](const QString &name) { return !serialName(QFile::encodeName(name).constData()); });
        return nodes + QDir(m_byId).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    }

    QString m_devices;
    QString m_serial;
    QString m_byId;
    int m_fd = -1;
    int m_devicesWatch = -1;
    int m_serialWatch = -1;
    int m_byIdWatch = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_settle = nullptr;
    QStringList m_listed;
};

} // namespace

DeviceWatch *DeviceWatch::forSystem(QObject *parent, const QString &deviceFolder) {
    return new InotifyWatch(deviceFolder.isEmpty() ? QStringLiteral("/dev") : deviceFolder, parent);
}
