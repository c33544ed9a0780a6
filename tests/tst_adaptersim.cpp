// Drives the simulated adapter from the PC side of its pseudo-terminal with plain POSIX calls, so the
// simulator is checked independently of the port code it exists to test.

#include "adaptersim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(sim::Fault)

namespace {

constexpr int kTimeoutMs = 5000;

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

// Switches the adapter's echo off so replies can be compared on their own.
void echoOff(PcSide &pc) {
    QVERIFY(pc.write("ECHO=N\n\r"));
    QCOMPARE(pc.read(qsizetype(strlen("ECHO=N\n\r\nOK\r\n"))), QByteArray("ECHO=N\n\r\nOK\r\n"));
}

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
    QProcess process;
};

} // namespace

class TestAdapterSim : public QObject {
    Q_OBJECT

private slots:
    void echoOnThenOff() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        QVERIFY(pc.isOpen());
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(10), QByteArray("AT\n\r\nOK\r\n\r"));
        echoOff(pc);
        QVERIFY(!adapter.echo());
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(4), QByteArray("OK\r\n"));
        QCOMPARE(adapter.commands(), (QList<QByteArray>{"AT", "ECHO=N", "AT"}));
    }

    void replies_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("at") << QByteArray("AT") << QByteArray("OK\r\n");
        QTest::newRow("name") << QByteArray("NAME=?") << QByteArray("Quillor-SIM\r\nOK\r\n");
        QTest::newRow("address") << QByteArray("ADDRESS=?") << QByteArray("00:12:6F:00:AB:01\r\nOK\r\n");
        QTest::newRow("pin") << QByteArray("PIN=?") << QByteArray("1234\r\nOK\r\n");
        QTest::newRow("role") << QByteArray("ROLE=?") << QByteArray("Slave\r\nOK\r\n");
        QTest::newRow("baud") << QByteArray("BAUD=?") << QByteArray("19200\r\nOK\r\n");
        QTest::newRow("parity") << QByteArray("PARITY=?") << QByteArray("None\r\nOK\r\n");
        QTest::newRow("stop") << QByteArray("STOP=?") << QByteArray("Stop bit is One\r\nOK\r\n");
        QTest::newRow("flow") << QByteArray("FLOW=?") << QByteArray("No\r\nOK\r\n");
        QTest::newRow("auto") << QByteArray("AUTO=?") << QByteArray("Disable\r\nOK\r\n");
        QTest::newRow("dip") << QByteArray("DIP=?") << QByteArray("Enable\r\nOK\r\n");
        QTest::newRow("set dip") << QByteArray("DIP=N") << QByteArray("OK\r\n");
        QTest::newRow("set address") << QByteArray("ADDRESS=00:00:00:00:00:01") << QByteArray("ERROR\r\n");
        QTest::newRow("stop 0") << QByteArray("STOP=0") << QByteArray("ERROR\r\n");
        QTest::newRow("switch value") << QByteArray("AUTO=1") << QByteArray("ERROR\r\n");
        QTest::newRow("odd rate") << QByteArray("BAUD=1234") << QByteArray("ERROR\r\n");
        QTest::newRow("lower case") << QByteArray("name=?") << QByteArray("ERROR\r\n");
        QTest::newRow("unknown") << QByteArray("BOGUS") << QByteArray("ERROR\r\n");
        QTest::newRow("bare keyword") << QByteArray("NAME") << QByteArray("ERROR\r\n");
    }
    void replies() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        echoOff(pc);
        QVERIFY(pc.write(command + "\n\r"));
        QCOMPARE(pc.read(reply.size()), reply);
        QCOMPARE(adapter.commands().last(), command);
    }

    void setThenQuery_data() {
        QTest::addColumn<QByteArray>("keyword");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("role") << QByteArray("ROLE") << QByteArray("M") << QByteArray("Master");
        QTest::newRow("parity") << QByteArray("PARITY") << QByteArray("E") << QByteArray("Even");
        QTest::newRow("stop") << QByteArray("STOP") << QByteArray("2") << QByteArray("Stop bit is Two");
        QTest::newRow("flow") << QByteArray("FLOW") << QByteArray("Y") << QByteArray("Yes");
        QTest::newRow("auto") << QByteArray("AUTO") << QByteArray("Y") << QByteArray("Enable");
        QTest::newRow("name") << QByteArray("NAME") << QByteArray("Bench 7 = left")
                              << QByteArray("Bench 7 = left");
        QTest::newRow("empty name") << QByteArray("NAME") << QByteArray() << QByteArray();
        QTest::newRow("pin") << QByteArray("PIN") << QByteArray("0000") << QByteArray("0000");
    }
    void setThenQuery() {
        QFETCH(QByteArray, keyword);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, shown);
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        echoOff(pc);
        QVERIFY(pc.write(keyword + "=" + value + "\n\r"));
        QCOMPARE(pc.read(4), QByteArray("OK\r\n"));
        QCOMPARE(adapter.param(keyword), value);
        QVERIFY(pc.write(keyword + "=?\n\r"));
        const QByteArray reply = shown + "\r\nOK\r\n";
        QCOMPARE(pc.read(reply.size()), reply);
    }

    void baudChange() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        echoOff(pc);
        QVERIFY(pc.write("BAUD=57600\n\r"));
        QCOMPARE(pc.read(4), QByteArray("OK\r\n"));
        QVERIFY(adapter.waitOutputIdle(kTimeoutMs));
        QCOMPARE(adapter.speed(), 57600);
        QCOMPARE(adapter.param("BAUD"), QByteArray("57600"));

        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(1, 0, 300), QByteArray());
        QCOMPARE(adapter.commands().last(), QByteArray("AT"));

        QVERIFY(pc.setSpeed(B57600));
        QVERIFY(pc.write("BAUD=?\n\r"));
        QCOMPARE(pc.read(11), QByteArray("57600\r\nOK\r\n"));

        adapter.setSpeed(115200);
        QCOMPARE(adapter.param("BAUD"), QByteArray("115200"));
    }

    void speedGate() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath(), B9600);
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(1, 0, 300), QByteArray());
        QCOMPARE(adapter.received(), QByteArray("AT\n\r"));
        QCOMPARE(adapter.commands(), QList<QByteArray>{"AT"});

        QVERIFY(pc.setSpeed(B19200));
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(10), QByteArray("AT\n\r\nOK\r\n\r"));
    }

    void timestamps() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        const auto start = std::chrono::steady_clock::now();
        QVERIFY(pc.write("A"));
        QTest::qWait(60);
        QVERIFY(pc.write("T\n"));
        QCOMPARE(pc.read(9), QByteArray("AT\n\r\nOK\r\n"));
        const auto end = std::chrono::steady_clock::now();

        const std::vector<sim::RxByte> rx = adapter.receivedBytes();
        QCOMPARE(rx.size(), size_t(3));
        QCOMPARE(rx[0].byte, 'A');
        QVERIFY(rx[0].at >= start && rx[2].at <= end);
        QVERIFY(rx[1].at - rx[0].at >= std::chrono::milliseconds(50));
        QVERIFY(rx[2].at >= rx[1].at);

        adapter.clearReceived();
        QVERIFY(adapter.receivedBytes().empty());
        QVERIFY(adapter.commands().isEmpty());
    }

    void faults_data() {
        QTest::addColumn<sim::Fault>("fault");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("minDelayMs");
        const QByteArray longValue = [] {
            QByteArray line;
            for (int i = 0; i < 1196; ++i)
                line.append(char('A' + i % 26));
            return line + "1234";
        }();
        QTest::newRow("error") << sim::Fault::Error << false << QByteArray("PIN=?") << QByteArray("ERROR\r\n")
                               << 0;
        QTest::newRow("error set") << sim::Fault::Error << false << QByteArray("PIN=1")
                                   << QByteArray("ERROR\r\n") << 0;
        QTest::newRow("silent") << sim::Fault::Silent << false << QByteArray("PIN=?") << QByteArray() << 0;
        QTest::newRow("silent echo") << sim::Fault::Silent << true << QByteArray("PIN=?") << QByteArray()
                                     << 0;
        QTest::newRow("garbage") << sim::Fault::Garbage << false << QByteArray("PIN=?")
                                 << QByteArray("\x00\x01\x80"
                                               "1234\xff\x1f\r\nOK\r\n",
                                               15)
                                 << 0;
        QTest::newRow("garbage set") << sim::Fault::Garbage << false << QByteArray("PIN=1")
                                     << QByteArray("OK\r\n") << 0;
        QTest::newRow("long") << sim::Fault::LongLine << false << QByteArray("PIN=?")
                              << longValue + "\r\nOK\r\n"
                              << 0;
        QTest::newRow("late") << sim::Fault::Late << false << QByteArray("PIN=?")
                              << QByteArray("1234\r\nOK\r\n") << 140;
        QTest::newRow("split") << sim::Fault::SplitBytes << true << QByteArray("PIN=?")
                               << QByteArray("PIN=?\n\r\n1234\r\nOK\r\n\r") << 15;
    }
    void faults() {
        QFETCH(sim::Fault, fault);
        QFETCH(bool, echo);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(int, minDelayMs);
        sim::AdapterSim adapter;
        adapter.setLateMs(150);
        PcSide pc(adapter.devicePath());
        if (!echo)
            echoOff(pc);
        adapter.setFault(fault, "PIN");

        QElapsedTimer timer;
        timer.start();
        QVERIFY(pc.write(command + "\n\r"));
        const QByteArray got =
            pc.read(reply.isEmpty() ? 1 : reply.size(), 60, reply.isEmpty() ? 300 : kTimeoutMs);
        QCOMPARE(got, reply);
        QVERIFY(timer.elapsed() >= minDelayMs);

        // Other keywords are unaffected.
        QVERIFY(pc.write("AT\n\r"));
        const QByteArray ok = echo ? QByteArray("AT\n\r\nOK\r\n\r") : QByteArray("OK\r\n");
        QCOMPARE(pc.read(ok.size()), ok);

        adapter.clearFaults();
        QVERIFY(pc.write("PIN=?\n\r"));
        const QByteArray pin =
            (echo ? "PIN=?\n\r\n" : "") + adapter.param("PIN") + "\r\nOK\r\n" + (echo ? "\r" : "");
        QCOMPARE(pc.read(pin.size()), pin);
    }

    void remote() {
        sim::AdapterSim adapter;
        adapter.setSpeed(9600); // the remote side is raw data; the speed gate does not apply
        PcSide pc(adapter.devicePath());
        adapter.remoteConnect("00:11:22:33:44:55");
        adapter.remoteLines({"hello", "", "world"});
        adapter.sendRaw("raw");
        adapter.remoteDisconnect("00:11:22:33:44:55");
        const QByteArray expected = "CONNECT : 00:11:22:33:44:55\r\nhello\r\n\r\nworld\r\nrawDISCONNECT : "
                                    "00:11:22:33:44:55\r\n";
        QCOMPARE(pc.read(expected.size()), expected);
        QVERIFY(adapter.waitOutputIdle(kTimeoutMs));
        QVERIFY(adapter.outputIdle());

        // Paced: five lines at 50 lines/s span at least four periods.
        QElapsedTimer timer;
        timer.start();
        adapter.remoteLines({"1", "2", "3", "4", "5"}, 50);
        QVERIFY(!adapter.outputIdle());
        QCOMPARE(pc.read(15, 0), QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n"));
        QVERIFY(timer.elapsed() >= 75);
    }

    void burst() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        QList<QByteArray> lines;
        QByteArray expected;
        for (int i = 1; i <= 100000; ++i) {
            lines.append("line " + QByteArray::number(i) + " of 100000");
            expected += lines.last() + "\r\n";
        }
        QElapsedTimer timer;
        timer.start();
        adapter.remoteLines(lines);
        const QByteArray got = pc.read(expected.size(), 60, 30000);
        QVERIFY(got == expected);
        qInfo("%lld bytes in %lld ms", qlonglong(got.size()), qlonglong(timer.elapsed()));
    }

    void hangUp_data() {
        QTest::addColumn<bool>("byFault");
        QTest::newRow("direct") << false;
        QTest::newRow("fault") << true;
    }
    void hangUp() {
        QFETCH(bool, byFault);
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        echoOff(pc);
        QByteArray before;
        if (byFault) {
            adapter.setFault(sim::Fault::HangUp, "NAME");
            QVERIFY(pc.write("NAME=?\n\r"));
        } else {
            adapter.hangUp();
        }
        QVERIFY(pc.seesHangUp(&before));
        QVERIFY(adapter.hungUp());
        if (byFault)
            QCOMPARE(before, QByteArray("Quillor-"));
        else
            QVERIFY(before.isEmpty());

        // Still safe to use; output goes nowhere.
        adapter.sendRaw("late bytes");
        adapter.remoteConnect();
        adapter.remoteLines({"a", "b"}, 10);
        adapter.hangUp();
        QVERIFY(adapter.waitOutputIdle(100));
        QCOMPARE(adapter.param("PIN"), QByteArray("1234"));
    }

    // What stands at COM3 before the simulator comes stays as it was, while the simulator runs and after it.
    void linkAsLeavesExistingEntry_data() {
        QTest::addColumn<QString>("entry");
        QTest::newRow("link to a device") << QStringLiteral("link");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
        QTest::newRow("regular file") << QStringLiteral("file");
        QTest::newRow("another simulator's link") << QStringLiteral("simulator");
    }
    void linkAsLeavesExistingEntry() {
        QFETCH(QString, entry);
        PortMap map;
        std::unique_ptr<sim::AdapterSim> other;
        if (entry == "simulator") {
            other = std::make_unique<sim::AdapterSim>();
            QVERIFY(other->linkAs(map.path(), 3));
        } else {
            QVERIFY(map.make(3, entry));
        }
        const QString before = map.entry(3);
        {
            sim::AdapterSim adapter;
            QVERIFY(!adapter.linkAs(map.path(), 3));
            QCOMPARE(map.entry(3), before);
            // The message names the entry and, for a link, where it leads.
            const QString error = adapter.linkError();
            QVERIFY2(error.contains(map.filePath(3)), qPrintable(error));
            QVERIFY2(error.contains(entry == "file" ? QStringLiteral("(a file)") : "(a " + before),
                     qPrintable(error));
        }
        QCOMPARE(map.entry(3), before);
    }

    // The simulator removes its own link at its end, but not one that took the link's place meanwhile.
    void linkAs() {
        PortMap map;
        {
            sim::AdapterSim adapter;
            QVERIFY(adapter.linkAs(map.path(), 3));
            QCOMPARE(QFileInfo(map.filePath(3)).symLinkTarget(), adapter.devicePath());
            QVERIFY(adapter.linkAs(map.path(), 4)); // moves: its COM3 goes
            QCOMPARE(map.entry(3), QString());
            QCOMPARE(QFileInfo(map.filePath(4)).symLinkTarget(), adapter.devicePath());
        }
        QCOMPARE(map.entry(4), QString());
        {
            sim::AdapterSim adapter;
            QVERIFY(adapter.linkAs(map.path(), 3));
            QVERIFY(QFile::remove(map.filePath(3)));
            QVERIFY(map.makeLink(3, "/dev/null")); // the user points COM3 at a device of theirs
        }
        QCOMPARE(map.entry(3), QStringLiteral("link to /dev/null"));
    }

    // The program as a technician runs it: without --com it takes the first number with no entry, says which
    // on its first line, leaves the other entries alone and removes its link when told to quit.
    void programTakesFirstFreeNumber() {
        PortMap map;
        QVERIFY(map.make(1, "link"));
        QVERIFY(map.make(2, "file"));
        QVERIFY(map.make(4, "dangling"));
        SimProgram program({QStringLiteral("--port-map"), map.path()});
        QTRY_VERIFY_WITH_TIMEOUT(program.process.canReadLine(), kTimeoutMs);
        const QString first = QString::fromLocal8Bit(program.process.readLine()).trimmed();
        const QRegularExpression line(
            QStringLiteral("^quillor-adapter-sim: COM3 -> (/dev/pts/\\d+) at 19200 bit/s$"));
        const QRegularExpressionMatch match = line.match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        QCOMPARE(map.entry(3), QStringLiteral("link to ") + match.captured(1));
        QVERIFY(PcSide(match.captured(1)).isOpen());

        program.process.write("quit\n");
        QVERIFY(program.process.waitForFinished(kTimeoutMs));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QCOMPARE(map.entry(1), QStringLiteral("link to /dev/null"));
        QCOMPARE(map.entry(2), QStringLiteral("file: the user's own"));
        QCOMPARE(map.entry(3), QString());
        QCOMPARE(map.entry(4), QStringLiteral("link to /dev/ttyUSB-unplugged"));
    }

    // The program refuses a number that is taken, with a message naming the entry, and touches nothing.
    void programRefusesTakenNumber_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("entries"); // COM1 to COM<entries> hold one
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("told");
        const QStringList com1{QStringLiteral("--com"), QStringLiteral("1")};
        QTest::newRow("link to a device")
            << QStringLiteral("link") << 1 << com1
            << QStringList{QStringLiteral("/COM1"), QStringLiteral("/dev/null")};
        QTest::newRow("dangling link")
            << QStringLiteral("dangling") << 1 << com1
            << QStringList{QStringLiteral("/COM1"), QStringLiteral("/dev/ttyUSB-unplugged")};
        QTest::newRow("regular file") << QStringLiteral("file") << 1 << com1
                                      << QStringList{QStringLiteral("/COM1"), QStringLiteral("file")};
        QTest::newRow("every number taken") << QStringLiteral("link") << 22 << QStringList()
                                            << QStringList{QStringLiteral("COM1"), QStringLiteral("COM22")};
    }
    void programRefusesTakenNumber() {
        QFETCH(QString, entry);
        QFETCH(int, entries);
        QFETCH(QStringList, args);
        QFETCH(QStringList, told);
        PortMap map;
        for (int n = 1; n <= entries; ++n)
            QVERIFY(map.make(n, entry));
        const QString before = map.entry(1);
        SimProgram program(args + QStringList{QStringLiteral("--port-map"), map.path()});
        QVERIFY(program.process.waitForFinished(kTimeoutMs));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(program.process.readAllStandardError());
        QVERIFY2(error.startsWith(QStringLiteral("quillor-adapter-sim: ")), qPrintable(error));
        for (const QString &part : told)
            QVERIFY2(error.contains(part), qPrintable(error));
        QCOMPARE(map.entry(1), before);
        QCOMPARE(map.entry(23), QString());
    }
};

QTEST_GUILESS_MAIN(TestAdapterSim)
#include "tst_adaptersim.moc"
