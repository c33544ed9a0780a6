#pragma once

// The PC side of a simulated adapter's pseudo-terminal, driven with plain POSIX calls so the simulator is
// checked independently of the port code it exists to test; a port map folder of a test's own; and the
// quillor-adapter-sim program (its path in QUILLOR_ADAPTER_SIM).

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace simside {

inline constexpr int kTimeoutMs = 5000;

// The tool's side of the line: raw, non-blocking, at a chosen speed.
class PcSide {
public:
    explicit PcSide(const QString &path, speed_t speed = B19200) {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            setSpeed(speed);
    }
    ~PcSide() {
        if (fd >= 0)
            ::close(fd);
    }
    PcSide(const PcSide &) = delete;
    PcSide &operator=(const PcSide &) = delete;

    bool isOpen() const { return fd >= 0; }

    bool setSpeed(speed_t speed) const {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0)
            return false;
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, speed);
        return ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }

    bool write(const QByteArray &bytes) const {
        qsizetype done = 0;
        QElapsedTimer timer;
        timer.start();
        while (done < bytes.size() && timer.elapsed() < kTimeoutMs) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd pfd{fd, POLLOUT, 0};
                ::poll(&pfd, 1, 50);
            }
        }
        return done == bytes.size();
    }

    // Reads until `count` bytes have arrived, then for `quietMs` more so that surplus bytes show up too.
    QByteArray read(qsizetype count, int quietMs = 60, int timeoutMs = kTimeoutMs) {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const bool enough = got.size() >= count;
            pollfd pfd{fd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, enough ? quietMs : 50);
            if (r == 0 && enough)
                break;
            if (r > 0 && (pfd.revents & POLLIN)) {
                char buf[65536];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, n);
                else if (n == 0 || errno != EAGAIN)
                    break;
            } else if (r > 0) {
                break; // hang-up without data
            }
        }
        return got;
    }

    // Waits for the hang-up: poll reports it, or a read fails or ends.
    bool seesHangUp(QByteArray *before, int timeoutMs = kTimeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                before->append(buf, n);
                continue;
            }
            if (n == 0 || (n < 0 && errno == EIO) || (pfd.revents & (POLLHUP | POLLERR)))
                return true;
        }
        return false;
    }

    int fd = -1;
};

// A port map folder of the test's own, and what stands in it.
class PortMap {
public:
    QString path() const { return dir.filePath(QStringLiteral("ports")); }
    QString filePath(int n) const { return path() + QStringLiteral("/COM%1").arg(n); }

    bool makeLink(int n, const QString &target) const {
        return QDir().mkpath(path()) && QFile::link(target, filePath(n));
    }
    bool makeFile(int n, const QByteArray &content) const {
        QFile file(filePath(n));
        return QDir().mkpath(path()) && file.open(QIODevice::WriteOnly) &&
               file.write(content) == content.size();
    }
    // An entry of a kind the user may have: "link" to a device, "dangling" link, regular "file".
    bool make(int n, const QString &kind) const {
        if (kind == "link")
            return makeLink(n, "/dev/null");
        if (kind == "dangling")
            return makeLink(n, "/dev/ttyUSB-unplugged");
        return kind == "file" && makeFile(n, "the user's own");
    }
    // "link to TARGET" (whether or not the target exists), "file: CONTENT", or empty when nothing is there.
    QString entry(int n) const {
        const QByteArray name = QFile::encodeName(filePath(n));
        char target[4096];
        const ssize_t len = ::readlink(name.constData(), target, sizeof target);
        if (len >= 0)
            return QStringLiteral("link to ") + QString::fromLocal8Bit(target, len);
        QFile file(filePath(n));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QStringLiteral("file: ") + QString::fromLocal8Bit(file.readAll());
    }

private:
    QTemporaryDir dir;
};

// The quillor-adapter-sim program, ended at the latest with the test.
struct SimProgram {
    explicit SimProgram(const QStringList &args) { process.start(QStringLiteral(QUILLOR_ADAPTER_SIM), args); }
    ~SimProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(kTimeoutMs);
        }
    }

    // The next line of its output that starts with prefix, the lines before it passed over; empty when none
    // comes in time.
    QString lineStartingWith(const QString &prefix, int timeoutMs = kTimeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process.canReadLine()) {
                const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            process.waitForReadyRead(50);
        }
        return QString();
    }

    // Its first lines: the device of each COM number it took, in the order it tells them, each line ending
    // as told (told[i], else the rs232 adapter's "at 19200 bit/s").
    QList<QPair<int, QString>> ports(int count, const QStringList &told = {}) {
        static const QRegularExpression line(
            QStringLiteral("^quillor-adapter-sim: COM(\\d+) -> (/dev/pts/\\d+) (.*)$"));
        QList<QPair<int, QString>> taken;
        for (int i = 0; i < count; ++i) {
            const QString text = lineStartingWith(QStringLiteral("quillor-adapter-sim: "));
            const QRegularExpressionMatch match = line.match(text);
            if (!match.hasMatch() || match.captured(3) != told.value(i, QStringLiteral("at 19200 bit/s"))) {
                qWarning("unexpected line: %s", qPrintable(text));
                break;
            }
            taken.append({match.captured(1).toInt(), match.captured(2)});
        }
        return taken;
    }

    // Hands a command line to the program at once: QProcess writes only from its event loop otherwise, and
    // the tests wait on the pseudo-terminals instead.
    bool command(const QByteArray &line) {
        return process.write(line + "\n") == line.size() + 1 && process.waitForBytesWritten(kTimeoutMs);
    }

    QProcess process;
};

} // namespace simside
