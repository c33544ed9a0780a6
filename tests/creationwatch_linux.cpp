#include "creationwatch.h"

#include <QFile>
#include <QTemporaryDir>

#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

int currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:"))
            return line.mid(6).trimmed().toInt(nullptr, 8);
    }
    return -1;
}

namespace {

class FanotifyWatch : public CreationWatch {
public:
    FanotifyWatch(int fanotify, int wake) : m_fanotify(fanotify), m_wake(wake), m_thread([this] { run(); }) {}
    ~FanotifyWatch() override { stop(); }

    QList<Seen> stop() override {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            if (::write(m_wake, &one, sizeof one) != sizeof one)
                qFatal("cannot end the watch");
            m_thread.join();
            ::close(m_fanotify);
            ::close(m_wake);
        }
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void run() {
        QTemporaryDir elsewhere; // not watched: the other thread's files
        for (int n = 0;; ++n) {
            pollfd fds[2] = {{m_fanotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents & POLLIN)
                return;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t length = ::read(m_fanotify, buffer, sizeof buffer);
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                Seen seen;
                struct stat st {};
                ::fstat(event->fd, &st);
                seen.mode = static_cast<int>(st.st_mode & 07777);
                char target[4096] = {};
                const QByteArray link = "/proc/self/fd/" + QByteArray::number(event->fd);
                if (::readlink(link.constData(), target, sizeof target - 1) > 0)
                    seen.name = QString::fromLocal8Bit(target).section(QLatin1Char('/'), -1);
                // The opener waits meanwhile: this is the moment right after the file's creation.
                seen.umask = currentUmask();
                const QByteArray other =
                    QFile::encodeName(elsewhere.filePath(QStringLiteral("other%1").arg(n)));
                const int otherFd = ::open(other.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                struct stat otherSt {};
                if (otherFd >= 0 && ::fstat(otherFd, &otherSt) == 0)
                    seen.otherThreadMode = static_cast<int>(otherSt.st_mode & 07777);
                if (otherFd >= 0)
                    ::close(otherFd);
                ::unlink(other.constData());
                fanotify_response allow{event->fd, FAN_ALLOW};
                if (::write(m_fanotify, &allow, sizeof allow) != sizeof allow)
                    qFatal("cannot answer fanotify");
                ::close(event->fd);
                std::lock_guard lock(m_mutex);
                m_seen << seen;
            }
        }
    }

    int m_fanotify;
    int m_wake;
    std::mutex m_mutex;
    QList<Seen> m_seen;
    std::thread m_thread;
};

} // namespace

bool CreationWatch::exists() {
    return true;
}

std::unique_ptr<CreationWatch> CreationWatch::start(const QString &folder, QString *why) {
    const int fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fanotify < 0) {
        *why = QStringLiteral("fanotify: %1").arg(qt_error_string(errno));
        return nullptr;
    }
    if (::fanotify_mark(fanotify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        QFile::encodeName(folder).constData()) != 0) {
        *why = QStringLiteral("fanotify_mark %1: %2").arg(folder, qt_error_string(errno));
        ::close(fanotify);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        *why = QStringLiteral("eventfd: %1").arg(qt_error_string(errno));
        ::close(fanotify);
        return nullptr;
    }
    return std::make_unique<FanotifyWatch>(fanotify, wake);
}
