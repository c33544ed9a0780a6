// The port box and the open errors, run for real: the window against the simulated adapter on real
// pseudo-terminals, with the serial devices it finds given by the test, and real causes of failure (missing
// paths, a second open, device permissions checked as an unprivileged user, stale lock files).
//
// Run with QUILLOR_PORT_TOOLTIP_SHOT=<file.png> (under an X server), the program instead shows the window
// with COM3 mapped to a USB adapter and the port box's tooltip open, and saves a picture of it.

#include "windowfixture.h"

#include "portbox.h"
#include "portmap.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSerialPort>
#include <QStandardPaths>
#include <QSysInfo>
#include <QToolTip>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// A USB serial adapter as the system would show it: <tmp>/dev/ttyUSB0 standing for the simulator's
// pseudo-terminal, and a by-id link to it as udev makes them.
struct FakeUsbAdapter {
    explicit FakeUsbAdapter(const QString &serial = QStringLiteral("S2")) {
        QDir(dir.path()).mkpath(QStringLiteral("dev"));
        QDir(dir.path()).mkpath(QStringLiteral("by-id"));
        tty = dir.filePath(QStringLiteral("dev/ttyUSB0"));
        byId = dir.filePath(QStringLiteral("by-id/usb-Quillor_Simulated_adapter_%1-if00-port0").arg(serial));
        plugIn();
        QFile::link(QStringLiteral("../dev/ttyUSB0"), byId);
        device.systemPath = tty;
        device.stablePath = stablePathFor(tty, dir.filePath(QStringLiteral("by-id")));
        device.description = QStringLiteral("Simulated adapter");
        device.manufacturer = QStringLiteral("Quillor");
        device.serialNumber = serial;
        device.removable = true;
    }
    void plugIn() { QFile::link(sim.devicePath(), tty); }
    void unplug() { QFile::remove(tty); }

    sim::AdapterSim sim;
    QTemporaryDir dir;
    QString tty;
    QString byId;
    SerialDevice device;
};

// The options of a window made by the test itself rather than by the fixture.
MainOptions windowOptions(const Timings &timings, const QString &portMap, const QString &captures,
                          Dialogs *dialogs, std::function<QList<SerialDevice>()> devices,
                          DeviceWatch *watch = nullptr) {
    MainOptions options;
    options.timings = timings;
    options.portMapDir = portMap;
    options.captureDir = captures;
    options.dialogs = dialogs;
    options.serialDevices = std::move(devices);
    options.deviceWatch = watch;
    return options;
}

PortBox *portBoxOf(const WindowFixture &f) {
    auto *box = f.window->findChild<PortBox *>(QStringLiteral("portBox"));
    if (!box)
        qFatal("no port box");
    return box;
}

QStringList actionTexts(const QMenu *menu) {
    QStringList out;
    for (const QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (disabled)"));
    return out;
}

QString readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed() : QString();
}

// A process number no process has now.
qint64 deadPid() {
    for (pid_t pid = 32000; pid > 300; --pid) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return pid;
    }
    return 0;
}

// The lock file name the serial layer gives a device below /dev: "/dev/pts/3" -> "LCK..pts_3".
QString lockFileFor(const QString &device) {
    return QStringLiteral("/run/lock/LCK..") + device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
}

// Whether the user is in the group, as its own group or as a listed member.
bool isMember(uid_t uid, const struct group &group) {
    const struct passwd *user = ::getpwuid(uid);
    if (!user)
        return false;
    bool member = user->pw_gid == group.gr_gid;
    for (char **name = group.gr_mem; name && *name && !member; ++name)
        member = std::strcmp(*name, user->pw_name) == 0;
    return member;
}

// unshare's options for the outer namespaces of kUserNamespaces.
const QStringList kNamespaces{QStringLiteral("--user"),  QStringLiteral("--map-root-user"),
                              QStringLiteral("--mount"), QStringLiteral("--pid"),
                              QStringLiteral("--fork"),  QStringLiteral("--mount-proc")};

// The setting the unprivileged side of openErrorReasonsForAnUnprivilegedUser runs in, for a user who is not
// root: namespaces of its own, where the device's group (this user's own) shows as the group $1, no process
// but its own is visible, and, with QUILLOR_STALE_LOCK set, the lock folder is a read-only one holding that
// lock file. Only the inner namespace's user is this user without privileges: the outer one's root sets up.
const char *const kUserNamespaces = R"(set -e
if [ -n "${QUILLOR_STALE_LOCK:-}" ]; then
    mount -t tmpfs -o mode=0755 quillor-lock /run/lock
    printf '%s' "$QUILLOR_STALE_LOCK" >"$QUILLOR_LOCK_FILE"
    chmod 0555 /run/lock
fi
exec unshare --user --map-user="$2" --map-group="$1" -- "$3")";

// Runs this program unprivileged, opening COM1 linked to the device in a window of its own; returns the log
// texts it printed and then whether the device's lock file is there. As root (for whom permissions don't
// bind), the user nobody with no groups; any other user, itself, in the namespaces of kUserNamespaces.
QStringList openUnprivileged(const QString &device, gid_t group, const QByteArray &staleLock) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLOR_OPEN_AS_THIS_USER"), device);
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString self = QCoreApplication::applicationFilePath();
    QString program = QStringLiteral("setpriv");
    QStringList arguments{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QStringLiteral("--"), self};
    if (::geteuid() != 0) {
        env.insert(QStringLiteral("QUILLOR_STALE_LOCK"), QString::fromUtf8(staleLock));
        env.insert(QStringLiteral("QUILLOR_LOCK_FILE"), lockFileFor(device));
        program = QStringLiteral("unshare");
        arguments =
            kNamespaces + QStringList{QStringLiteral("--"),        QStringLiteral("sh"),
                                      QStringLiteral("-c"),        QString::fromLatin1(kUserNamespaces),
                                      QStringLiteral("sh"),        QString::number(group),
                                      QString::number(::getuid()), self};
    }
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        qWarning("child: %s", child.readAllStandardError().constData());
    return QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Why this user cannot make the namespaces of kUserNamespaces, or nothing when it can.
QString userNamespacesMissing() {
    QProcess probe;
    probe.start(QStringLiteral("unshare"), kNamespaces + QStringList{QStringLiteral("true")});
    if (!probe.waitForFinished(30000))
        return QStringLiteral("unshare: ") + probe.errorString();
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    return {};
}

} // namespace

class TestWindowPorts : public QObject {
    Q_OBJECT
private slots:
    void openErrorReasons_data();
    void openErrorReasons();
    void openErrorReasonsForAnUnprivilegedUser_data();
    void openErrorReasonsForAnUnprivilegedUser();
    void deviceAtStartGetsANumber();
    void devicePluggedInWhileOpenGetsANumber();
    void devicesAreLookedForOnlyWhenSomethingChanges();
    void contextMenuAssignsAndClears();
    void typedComNumberPastTheList_data();
    void typedComNumberPastTheList();
};

void TestWindowPorts::openErrorReasons_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("usual");  // the usual line before the reason
    QTest::addColumn<QString>("reason"); // $D: the device; $M: the port map folder; $P, $C: pid, program
    QTest::newRow("path that does not exist") << "missing" << 5 << "Open com error"
                                              << "COM5 opens $M/gone/ttyUSB3, which does not exist (is the "
                                                 "adapter plugged in?). COM numbers with a "
                                                 "device: COM1";
    QTest::newRow("held by a second open") << "held" << 1 << "Open com error"
                                           << "$D is in use by another program: $C (process $P, lock file "
                                              "$L). Close it, then open the port again.";
    QTest::newRow("link to a regular file")
        << "file" << 4 << "Open com error"
        << "COM4 opens $M/notes.txt, which is a regular file, not a serial device. Map COM4 to the adapter's "
           "device (such as /dev/ttyUSB0).";
    QTest::newRow("regular file in place of a link")
        << "filemap" << 22 << "Open com error"
        << "COM22 opens /dev/ttyS21, which does not exist. The port map entry $M/COM22 is not a link, so it "
           "is "
           "not used: replace it with a link to the device. COM numbers with a device: COM1";
    QTest::newRow("link to a folder")
        << "folder" << 6 << "Open com error"
        << "COM6 opens $M, which is a folder, not a serial device. Map COM6 to the "
           "adapter's device (such as /dev/ttyUSB0).";
    QTest::newRow("device that is not a serial port")
        << "null" << 7 << "Open com error"
        << "COM7 opens /dev/null, which is a device but not a serial port. Map COM7 to the adapter's device "
           "(such "
           "as /dev/ttyUSB0).";
    QTest::newRow("no port selected")
        << "none" << 0 << "Open com error"
        << "No COM number is selected: choose one of the list, or type one of COM1 to COM256.";
    QTest::newRow("no answer")
        << "silent" << 1 << "Init device fail"
        << "no answer at 19200 8N1 on $D: check the adapter's speed (quillor-cli find COM1 "
           "tries every speed), its power and the cable.";
}

void TestWindowPorts::openErrorReasons() {
    QFETCH(QString, cause);
    QFETCH(int, number);
    QFETCH(QString, usual);
    QFETCH(QString, reason);
    WindowFixture f;
    const QDir map(f.mapDir.path());
    QSerialPort holder;
    if (cause == "missing") {
        QVERIFY(
            QFile::link(map.filePath(QStringLiteral("gone/ttyUSB3")), map.filePath(QStringLiteral("COM5"))));
    } else if (cause == "held") {
        holder.setPortName(f.sim.devicePath());
        QVERIFY(holder.open(QIODevice::ReadWrite));
    } else if (cause == "file") {
        QFile notes(map.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(notes.fileName(), map.filePath(QStringLiteral("COM4"))));
    } else if (cause == "filemap") {
        if (QFileInfo::exists(QStringLiteral("/dev/ttyS21")))
            QSKIP("this system has a /dev/ttyS21");
        QFile entry(map.filePath(QStringLiteral("COM22")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
    } else if (cause == "folder") {
        QVERIFY(QFile::link(map.path(), map.filePath(QStringLiteral("COM6"))));
    } else if (cause == "null") {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), map.filePath(QStringLiteral("COM7"))));
    } else if (cause == "silent") {
        f.sim.setFault(sim::Fault::Silent);
    }
    f.child<QComboBox>("cbPort")->setCurrentIndex(number - 1);
    const qsizetype before = f.logSize();
    QVERIFY(!f.open());

    reason.replace(QStringLiteral("$D"), f.sim.devicePath())
        .replace(QStringLiteral("$M"), map.path())
        .replace(QStringLiteral("$L"), lockFileFor(f.sim.devicePath()))
        .replace(QStringLiteral("$P"), QString::number(QCoreApplication::applicationPid()))
        .replace(QStringLiteral("$C"), readFile(QStringLiteral("/proc/self/comm")));
    const QStringList texts = f.logTexts(before);
    QVERIFY(texts.size() >= 3);
    QCOMPARE(texts.at(texts.size() - 2), usual);
    if (reason.endsWith(QLatin1String("COM numbers with a device: COM1"))) {
        // The machine's own detected serial ports may follow.
        QVERIFY2(texts.last().startsWith(reason), qPrintable(texts.last()));
        QVERIFY(QRegularExpression(QStringLiteral("(, COM\\d+)*\\.$"))
                    .match(texts.last().mid(reason.size()))
                    .hasMatch());
    } else {
        QCOMPARE(texts.last(), reason);
    }
    QVERIFY(!f.window->portOpen());
    QCOMPARE(f.child<QPushButton>("btnPort")->text(), QStringLiteral("Open Port"));
}

void TestWindowPorts::openErrorReasonsForAnUnprivilegedUser_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason"); // $D: the device; $L: its lock file; $P: a process number
    QTest::newRow("permission denied")
        << "permission"
        << "Permission denied on $D: only members of the group \"dialout\" may open it. Join the group: sudo "
           "usermod -aG dialout $USER, then log in again.";
    QTest::newRow("stale lock file this user may not remove")
        << "stale"
        << "$D is locked by $L, left by a program that no longer runs (process $P), and you may not remove "
           "that "
           "file. Remove it: sudo rm $L";
    QTest::newRow("held exclusively without a lock file")
        << "exclusive"
        << "$D is in use by another program, which holds it without a lock file saying which. Close it, then "
           "open the port again.";
}

void TestWindowPorts::openErrorReasonsForAnUnprivilegedUser() {
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    const bool root = ::geteuid() == 0;
    const QString tool = root ? QStringLiteral("setpriv") : QStringLiteral("unshare");
    if (QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
    if (const QString missing = root ? QString() : userNamespacesMissing(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("this user may not make user namespaces: ") + missing));
    const struct group *dialout = ::getgrnam("dialout");
    QVERIFY(dialout);
    const gid_t dialoutGid = dialout->gr_gid;
    if (cause == "permission" && isMember(root ? 65534 : ::geteuid(), *dialout))
        QSKIP("this user is in the group dialout, so a device of that group is no permission failure for it");

    sim::AdapterSim sim;
    const QString device = sim.devicePath();
    const QByteArray node = QFile::encodeName(device);
    const QString lockFile = lockFileFor(device);
    const qint64 pid = deadPid();
    int holder = -1;
    auto cleanUp = qScopeGuard([&] {
        if (holder >= 0) {
            ::ioctl(holder, TIOCNXCL);
            ::close(holder);
        }
        if (root)
            QFile::remove(lockFile);
    });
    // The device is the group dialout's: root gives it to that group; for any other user, whose own group it
    // stays, the namespaces show that group as dialout. Its owner may not open it, so that only the group
    // bits can let this user in.
    QVERIFY(::chown(node.constData(), root ? 0 : uid_t(-1), root ? dialoutGid : ::getegid()) == 0);
    QVERIFY(::chmod(node.constData(), cause == "permission" ? 0060 : 0666) == 0);
    // As the serial layer writes it, by a program that has ended. As root it goes into the shared lock folder
    // (sticky: only the file's owner may remove it); any other user may remove what it wrote there, so its
    // namespaces hold it in a lock folder of their own that it may not write.
    const QByteArray staleLock =
        cause == "stale" ? QByteArray::number(pid) + "\nghost\n" + QSysInfo::machineHostName().toUtf8() + "\n"
                         : QByteArray();
    if (root && !staleLock.isEmpty()) {
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(staleLock);
    }
    if (cause == "exclusive") {
        // The holder is this process, which the user nobody may not look into, and which the namespaces do
        // not show: no program can be named.
        holder = ::open(node.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QVERIFY(::ioctl(holder, TIOCEXCL) == 0);
    }

    const QStringList texts = openUnprivileged(device, dialoutGid, staleLock);
    reason.replace(QStringLiteral("$D"), device)
        .replace(QStringLiteral("$L"), lockFile)
        .replace(QStringLiteral("$P"), QString::number(pid));
    // The stale lock file is still there: this user may not remove it, and the tool did not pretend to.
    const QString lockState =
        cause == "stale" ? QStringLiteral("lock file kept") : QStringLiteral("no lock file");
    QCOMPARE(texts, QStringList({"Open com port", "Open com error", reason, lockState}));
}

void TestWindowPorts::deviceAtStartGetsANumber() {
    WindowFixture f;
    FakeUsbAdapter usb;
    f.devices = {usb.device};
    f.window = std::make_unique<TMainFmt>(windowOptions(
        Timings::fast(), f.mapDir.path(), f.captureDir.path(), &f.dialogs, [&f] { return f.devices; },
        &f.deviceWatch));
    f.window->show();
    QTRY_COMPARE(f.logTexts(), QStringList{"COM3 is now " + usb.byId});
    QCOMPARE(QFileInfo(portLinkPath(3, f.mapDir.path())).symLinkTarget(), usb.byId);
    f.child<QComboBox>("cbPort")->setCurrentIndex(2);
    QVERIFY(f.open());
    QCOMPARE(usb.sim.commands(), QList<QByteArray>({"ECHO=N", "AT"}));
}

void TestWindowPorts::devicePluggedInWhileOpenGetsANumber() {
    WindowFixture f;
    QVERIFY(f.open()); // COM1, the fixture's adapter
    auto *cbPort = f.child<QComboBox>("cbPort");
    QCOMPARE(cbPort->itemData(0, Qt::ToolTipRole).toString(), "COM1: " + f.sim.devicePath());

    FakeUsbAdapter usb;
    const QString line = "COM3 is now " + usb.byId;
    const QString tooltip = "COM3: " + usb.byId + " (" + usb.tty + ", Simulated adapter, Quillor, serial S2)";
    f.devices = {usb.device};
    emit f.deviceWatch.changed();
    QTRY_VERIFY(f.logTexts().contains(line));
    QCOMPARE(f.logTexts().last(), line);
    QCOMPARE(QFileInfo(portLinkPath(3, f.mapDir.path())).symLinkTarget(), usb.byId);
    QCOMPARE(cbPort->itemData(2, Qt::ToolTipRole).toString(), tooltip);
    QVERIFY(f.window->portOpen());

    f.click("btnPort");
    cbPort->setCurrentIndex(2);
    QCOMPARE(cbPort->toolTip(), tooltip);
    QVERIFY(f.open());
    QCOMPARE(f.portPanel(), QStringLiteral("COM3 19200 8N1"));
    QCOMPARE(usb.sim.commands(), QList<QByteArray>({"ECHO=N", "AT"}));
    f.click("btnPort");

    // Unplugged: the number keeps its link, and its tooltip says nothing is there.
    usb.unplug();
    f.devices.clear();
    emit f.deviceWatch.changed();
    QTRY_COMPARE(cbPort->toolTip(), "COM3: " + usb.byId + " - no device there (not plugged in?)");
    QCOMPARE(QFileInfo(portLinkPath(3, f.mapDir.path())).symLinkTarget(), usb.byId);
    QCOMPARE(cbPort->toolTip(), "COM3: " + usb.byId + " - no device there (not plugged in?)");
    // Plugged in again, it is found under its number, with no new assignment.
    usb.plugIn();
    f.devices = {usb.device};
    cbPort->showPopup(); // the list looks again as it opens
    cbPort->hidePopup();
    QCOMPARE(f.logTexts().filter(QStringLiteral(" is now ")), QStringList{line});
    QCOMPARE(cbPort->toolTip(), tooltip);
    QVERIFY(f.open());
}

// No timer runs for the devices: the port box looks at start, when the watch says the devices changed, and
// when its list opens, and at no other time.
void TestWindowPorts::devicesAreLookedForOnlyWhenSomethingChanges() {
    WindowFixture f;
    int looks = 0;
    f.window = std::make_unique<TMainFmt>(windowOptions(
        Timings::fast(), f.mapDir.path(), f.captureDir.path(), &f.dialogs,
        [&] {
            ++looks;
            return f.devices;
        },
        &f.deviceWatch));
    f.window->show();
    QTRY_COMPARE(looks, 1);
    const QList<QTimer *> timers = portBoxOf(f)->findChildren<QTimer *>();
    for (const QTimer *timer : timers)
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));

    FakeUsbAdapter usb;
    f.devices = {usb.device};
    emit f.deviceWatch.changed();
    QCOMPARE(looks, 2);
    QCOMPARE(f.logTexts(), QStringList{"COM3 is now " + usb.byId});
    emit f.deviceWatch.changed();
    QCOMPARE(looks, 3);
    QCOMPARE(f.logTexts(), QStringList{"COM3 is now " + usb.byId});
}

void TestWindowPorts::contextMenuAssignsAndClears() {
    WindowFixture f;
    FakeUsbAdapter usb;
    f.devices = {usb.device};
    portBoxOf(f)->refresh(); // COM3 is now the adapter
    auto *cbPort = f.child<QComboBox>("cbPort");
    const qsizetype before = f.logSize();

    // A right click on the box's text field shows the menu for the selected number.
    cbPort->setCurrentIndex(4);
    QStringList shown;
    QTimer::singleShot(0, this, [&shown] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            shown = actionTexts(menu);
            menu->close();
        }
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                            cbPort->lineEdit()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(cbPort->lineEdit(), &click);
    QCOMPARE(shown, QStringList({"Assign " + usb.byId + " to COM5", "-", "Clear COM5 (disabled)"}));

    QMenu menu;
    portBoxOf(f)->fillMenu(&menu);
    menu.actions().first()->trigger();
    QCOMPARE(f.logTexts(before), QStringList{"COM5 is now " + usb.byId});
    QCOMPARE(devicePathFor(5, f.mapDir.path()), usb.byId);
    QVERIFY(cbPort->toolTip().startsWith("COM5: " + usb.byId + " ("));
    QVERIFY(f.open());
    f.click("btnPort");

    cbPort->setCurrentIndex(2);
    QMenu second;
    portBoxOf(f)->fillMenu(&second);
    QCOMPARE(actionTexts(&second),
             QStringList({"Assign " + usb.byId + " to COM3 (disabled)", "-", "Clear COM3"}));
    second.actions().last()->trigger();
    QCOMPARE(f.logTexts(before).last(), QStringLiteral("COM3 is now /dev/ttyS2"));
    QVERIFY(!QFileInfo(portLinkPath(3, f.mapDir.path())).isSymLink());
    // A device whose number was cleared by hand is not given one again while it stays plugged in.
    portBoxOf(f)->refresh();
    QCOMPARE(f.logTexts(before).filter(QStringLiteral(" is now ")),
             QStringList({"COM5 is now " + usb.byId, "COM3 is now /dev/ttyS2"}));
}

namespace {

// The unprivileged side of openErrorReasonsForAnUnprivilegedUser: a window of its own with COM1 linked to the
// device; prints the log texts, then whether the device's lock file is there.
int openAsThisUser(const QString &device) {
    QTemporaryDir map;
    QTemporaryDir capture;
    if (!QFile::link(device, portLinkPath(1, map.path())))
        return 2;
    ScriptedDialogs dialogs;
    TMainFmt window(windowOptions(Timings::fast(), map.path(), capture.path(), &dialogs,
                                  [] { return QList<SerialDevice>{}; }));
    window.show();
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnPort")), Qt::LeftButton);
    for (const QString &line : window.logText().split(QLatin1Char('\n')))
        std::printf("%s\n", qPrintable(line.mid(22)));
    std::printf("%s\n", QFileInfo::exists(lockFileFor(device)) ? "lock file kept" : "no lock file");
    // Out before anything at exit (a leak check) can end the process.
    std::fflush(stdout);
    return 0;
}

// The picture of the port box's tooltip for the documentation: COM3 holds a USB adapter found at start.
int portTooltipShot(const QString &png) {
    QTemporaryDir map;
    QTemporaryDir capture;
    ScriptedDialogs dialogs;
    SerialDevice ftdi;
    ftdi.systemPath = QStringLiteral("/dev/ttyUSB0");
    ftdi.stablePath = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0");
    ftdi.description = QStringLiteral("FT232R USB UART");
    ftdi.manufacturer = QStringLiteral("FTDI");
    ftdi.serialNumber = QStringLiteral("A10K3X");
    ftdi.removable = true;
    TMainFmt window(windowOptions(Timings::real(), map.path(), capture.path(), &dialogs,
                                  [ftdi] { return QList<SerialDevice>{ftdi}; }));
    QScreen *screen = window.screen();
    window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    auto *cbPort = window.findChild<QComboBox *>(QStringLiteral("cbPort"));
    cbPort->setCurrentIndex(2);
    QTest::qWait(200);
    QToolTip::showText(cbPort->mapToGlobal(QPoint(0, cbPort->height() + 4)), cbPort->toolTip(), cbPort, {},
                       60000);
    QWidget *tip = nullptr;
    for (int i = 0; i < 50 && !tip; ++i) {
        QTest::qWait(100);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = w;
    }
    if (!tip)
        return 1;
    QTest::qWait(500);
    const QRect area =
        window.frameGeometry().united(tip->geometry()).adjusted(-8, -8, 8, 8) & screen->geometry();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.save(png) ? 0 : 1;
}

} // namespace

void TestWindowPorts::typedComNumberPastTheList_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("opens"); // the COM number opened; 0: none, and the log says why
    QTest::newRow("COM31") << "COM31" << 31;
    QTest::newRow("lower case, spaces around") << " com31 " << 31;
    QTest::newRow("the last there is") << "COM256" << 256;
    QTest::newRow("past the last") << "COM257" << 0;
    QTest::newRow("not a COM number") << "COMX" << 0;
}

// The port list keeps its 22 items; its edit field takes any COM number up to COM256, and the window
// opens what it names (on Linux through the port map, as any other).
void TestWindowPorts::typedComNumberPastTheList() {
    QFETCH(QString, typed);
    QFETCH(int, opens);
    WindowFixture f;
    sim::AdapterSim far;
    QVERIFY(far.linkAs(f.mapDir.path(), 31));
    QVERIFY(QFile::link(far.devicePath(), f.mapDir.filePath(QStringLiteral("COM256"))));
    auto *cbPort = f.child<QComboBox>("cbPort");
    QCOMPARE(cbPort->count(), 22);
    // The field emptied, then typed into key by key.
    cbPort->setCurrentIndex(-1);
    QTest::keyClicks(cbPort->lineEdit(), typed);
    QCOMPARE(cbPort->currentText(), typed);
    QCOMPARE(cbPort->count(), 22);
    const qsizetype before = f.logSize();
    QVERIFY2(f.open() == (opens > 0), qPrintable(f.logTexts(before).join(QLatin1Char('\n'))));
    if (opens > 0) {
        QCOMPARE(f.portPanel(), QStringLiteral("COM%1 19200 8N1").arg(opens));
        QCOMPARE(far.commands(), QList<QByteArray>({"ECHO=N", "AT"}));
        QCOMPARE(cbPort->toolTip(), QStringLiteral("COM%1: ").arg(opens) + far.devicePath());
        QVERIFY(f.sim.commands().isEmpty()); // never COM1's, the item that was selected
    } else {
        QCOMPARE(f.logTexts(before).last(),
                 QStringLiteral(
                     "No COM number is selected: choose one of the list, or type one of COM1 to COM256."));
        QVERIFY(far.commands().isEmpty());
        QVERIFY(f.sim.commands().isEmpty());
    }
}

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    if (const QString device = qEnvironmentVariable("QUILLOR_OPEN_AS_THIS_USER"); !device.isEmpty())
        return openAsThisUser(device);
    if (const QString png = qEnvironmentVariable("QUILLOR_PORT_TOOLTIP_SHOT"); !png.isEmpty())
        return portTooltipShot(png);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestWindowPorts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_ports.moc"
