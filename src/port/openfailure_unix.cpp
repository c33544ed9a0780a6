// Why a port could not be opened, on Linux: the device examined as it is now (stat, a trial open, the serial
// layer's lock files, the processes holding it).

#include "openfailure.h"

#include "portmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A word safe to paste into a shell as it stands, or quoted so that it is one word and nothing more.
QString shellWord(const QString &word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:+@%=-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The COM number that opens the device, or 0.
int portNumberOf(const QString &device, const QString &portMapDir) {
    for (int n = 1; n <= kMaxComNumber; ++n) {
        if (devicePathFor(n, portMapDir) == device)
            return n;
    }
    return 0;
}

struct Subject {
    int number = 0; // the COM number that opens the device, or 0
    QString device;
    bool mapped = false;

    // "COM5 opens /dev/ttyUSB3, which does not exist." or "/dev/ttyUSB3 does not exist."
    QString says(const QString &predicate) const {
        return number > 0 ? QStringLiteral("COM%1 opens %2, which %3.").arg(number).arg(device, predicate)
                          : QStringLiteral("%1 %2.").arg(device, predicate);
    }
    QString notSerial(const QString &predicate) const {
        QString text = says(predicate);
        if (number > 0)
            text += QStringLiteral(" Map COM%1 to the adapter's device (such as /dev/ttyUSB0).").arg(number);
        return text;
    }
};

QString withDevicesText(const QString &portMapDir, const QList<SerialDevice> &devices) {
    const QList<int> numbers = portsWithDevice(portMapDir, devices);
    if (numbers.isEmpty())
        return QStringLiteral(
            "No COM number has a device now: plug the adapter in, or map its device to a COM "
            "number.");
    return QStringLiteral("COM numbers with a device: ") + portNumbersText(numbers) + QLatin1Char('.');
}

// A port map entry that is not a link is passed over; say so, as it is what made the number open another
// device than the one meant.
QString mapEntryNote(int number, const QString &portMapDir) {
    if (number < 1 || portMapDir.isEmpty())
        return {};
    const QFileInfo entry(portLinkPath(number, portMapDir));
    if (!entry.exists() || entry.isSymLink())
        return {};
    return QStringLiteral(
               " The port map entry %1 is not a link, so it is not used: replace it with a link to the "
               "device.")
        .arg(entry.filePath());
}

bool processRunning(qint64 pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

QString processName(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

struct LockInfo {
    QString path;
    qint64 pid = 0;
    QString program; // as the lock file names it
    QString host;
};

// The serial layer's lock file for a device: "LCK.." and the device's name below /dev with '/' made '_', in
// the system's lock folder. A device may be reached by more than one name (a by-id link and its tty), so
// both are looked for.
QList<LockInfo> lockFiles(const QString &device) {
    QStringList names{device};
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (!canonical.isEmpty() && canonical != device)
        names << canonical;
    QList<LockInfo> locks;
    QStringList seen;
    for (const QString &name : std::as_const(names)) {
        QString portName = name.startsWith(QLatin1String("/dev/")) ? name.mid(5) : name;
        portName.replace(QLatin1Char('/'), QLatin1Char('_'));
        for (const char *folder : {"/run/lock", "/var/lock"}) {
            const QString path = QLatin1String(folder) + QStringLiteral("/LCK..") + portName;
            const QFileInfo info(path);
            if (!info.exists() || seen.contains(info.canonicalFilePath()))
                continue;
            seen << info.canonicalFilePath();
            LockInfo lock;
            lock.path = path;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = file.read(4096).split('\n');
                lock.pid = lines.value(0).trimmed().toLongLong();
                lock.program = QString::fromUtf8(lines.value(1).trimmed());
                lock.host = QString::fromUtf8(lines.value(2).trimmed());
            }
            locks << lock;
        }
    }
    return locks;
}

// Whether this user may remove a file: write access to its folder, and past the folder's sticky bit.
bool mayRemove(const QString &path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat dir {};
    struct stat file {};
    if (::access(folder.constData(), W_OK | X_OK) != 0 || ::stat(folder.constData(), &dir) != 0 ||
        ::lstat(QFile::encodeName(path).constData(), &file) != 0)
        return false;
    const uid_t me = ::geteuid();
    return !(dir.st_mode & S_ISVTX) || me == 0 || file.st_uid == me || dir.st_uid == me;
}

// The program holding a device open, found among the processes whose descriptors this user may see.
QPair<qint64, QString> holderOf(const QString &device) {
    const QString target = QFileInfo(device).canonicalFilePath();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : pids) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QFileInfoList fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System);
        for (const QFileInfo &fd : fds) {
            if (fd.symLinkTarget() == target)
                return {pid, processName(pid)};
        }
    }
    return {0, {}};
}

QString heldText(const QString &device, qint64 pid, const QString &program, const QString &lockPath) {
    QStringList facts{QStringLiteral("process %1").arg(pid)};
    if (!lockPath.isEmpty())
        facts << QStringLiteral("lock file %1").arg(lockPath);
    const QString who = program.isEmpty()
                            ? facts.join(QStringLiteral(", "))
                            : QStringLiteral("%1 (%2)").arg(program, facts.join(QStringLiteral(", ")));
    return QStringLiteral("%1 is in use by another program: %2. Close it, then open the port again.")
        .arg(device, who);
}

QString permissionText(const QString &device, const struct stat &st) {
    const struct group *grp = ::getgrgid(st.st_gid);
    const QString group = grp ? QString::fromLocal8Bit(grp->gr_name) : QString::number(st.st_gid);
    const bool groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && st.st_gid != 0;
    if (groupMayOpen) {
        // In the group's list but not in this session's groups: the membership counts from the next login.
        bool listed = false;
        if (const struct passwd *me = ::getpwuid(::geteuid())) {
            listed = me->pw_gid == st.st_gid;
            for (char **member = grp ? grp->gr_mem : nullptr; member && *member && !listed; ++member)
                listed = std::strcmp(*member, me->pw_name) == 0;
        }
        if (listed)
            return QStringLiteral(
                       "Permission denied on %1: you are in the group \"%2\" now, but this session "
                       "started before you joined it. Log out and in again.")
                .arg(device, group);
        return QStringLiteral(
                   "Permission denied on %1: only members of the group \"%2\" may open it. Join the "
                   "group: sudo usermod -aG %3 $USER, then log in again.")
            .arg(device, group, shellWord(group));
    }
    const struct passwd *owner = ::getpwuid(st.st_uid);
    const QString ownerName = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid);
    return QStringLiteral(
               "Permission denied on %1: it belongs to %2 (group \"%3\", mode %4), and you may not "
               "open it. Ask the administrator for access.")
        .arg(device, ownerName, group,
             QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
}

} // namespace

QString openFailureReason(const QString &name, const QString &systemError, const QString &portMapDir,
                          const QList<SerialDevice> &devices) {
    // The serial layer names a device below /dev without that folder.
    const QString device = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    if (device == devicePathFor(0, portMapDir))
        return QStringLiteral(
                   "No COM number is selected: choose one of the list, or type one of COM1 to COM%1.")
            .arg(kMaxComNumber);

    Subject subject;
    subject.number = portNumberOf(device, portMapDir);
    subject.device = device;
    subject.mapped = subject.number > 0 && QFileInfo(portLinkPath(subject.number, portMapDir)).isSymLink();
    const QString note = mapEntryNote(subject.number, portMapDir);
    const QByteArray path = QFile::encodeName(device);

    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        const int why = errno;
        if (why == ENOENT || why == ENOTDIR)
            return subject.says(subject.mapped ? QStringLiteral("does not exist (is the adapter plugged in?)")
                                               : QStringLiteral("does not exist")) +
                   note + QLatin1Char(' ') + withDevicesText(portMapDir, devices);
        return QStringLiteral("Cannot open %1: %2.").arg(device, systemText(why)) + note;
    }
    if (S_ISDIR(st.st_mode))
        return subject.notSerial(QStringLiteral("is a folder, not a serial device")) + note;
    if (S_ISREG(st.st_mode))
        return subject.notSerial(QStringLiteral("is a regular file, not a serial device")) + note;
    if (!S_ISCHR(st.st_mode))
        return subject.notSerial(QStringLiteral("is not a serial device")) + note;

    // A lock file naming a program that runs holds the device; one left by a program that has ended the
    // serial layer removes by itself, unless this user may not.
    for (const LockInfo &lock : lockFiles(device)) {
        const bool here = lock.host.isEmpty() || lock.host == QSysInfo::machineHostName();
        if (!here)
            return QStringLiteral("%1 is in use by a program on %2 (lock file %3).")
                .arg(device, lock.host, lock.path);
        if (processRunning(lock.pid)) {
            const QString name = processName(lock.pid);
            return heldText(device, lock.pid, name.isEmpty() ? lock.program : name, lock.path);
        }
        if (!mayRemove(lock.path))
            return QStringLiteral(
                       "%1 is locked by %2, left by a program that no longer runs (process %3), and "
                       "you may not remove that file. Remove it: sudo rm %4")
                .arg(device, lock.path)
                .arg(lock.pid)
                .arg(shellWord(lock.path));
    }

    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        if (why == EACCES || why == EPERM)
            return permissionText(device, st) + note;
        if (why == EBUSY) {
            // Held exclusively (TIOCEXCL) by a program that leaves no lock file.
            const auto [pid, name] = holderOf(device);
            if (pid > 0)
                return heldText(device, pid, name, {});
            return QStringLiteral(
                       "%1 is in use by another program, which holds it without a lock file saying "
                       "which. Close it, then open the port again.")
                .arg(device);
        }
        if (why == ENXIO || why == ENODEV || why == EIO)
            return subject.says(QStringLiteral("has no serial port behind it (%1)").arg(systemText(why))) +
                   note + QLatin1Char(' ') + withDevicesText(portMapDir, devices);
        return QStringLiteral("Cannot open %1: %2.").arg(device, systemText(why)) + note;
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal)
        return subject.notSerial(QStringLiteral("is a device but not a serial port")) + note;
    return QStringLiteral("Cannot open %1: %2.").arg(device, systemError) + note;
}
