#pragma once

// The fault soak's driver: command transactions, reads, writes and captures against a simulated adapter that
// misbehaves at random, with hang-ups followed by a new device and a reopen. It runs inside a QTest function
// (its checks are QTest's); the soak test runs a few hundred rounds of it, the long soak benchmark thousands.

#include "adaptersim.h"
#include "capturefile.h"
#include "dialogs.h"
#include "mainfmt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace soak {

class RandomDialogs final : public Dialogs {
public:
    explicit RandomDialogs(QRandomGenerator &random) : m_random(random) {}
    int errors = 0;
    bool askYesNo(QWidget *, const QString &, const QString &) override { return m_random.bounded(2) == 1; }
    void showError(QWidget *, const QString &) override { ++errors; }

private:
    QRandomGenerator &m_random;
};

inline long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : 0;
}

// What a data line becomes in the capture file: the line as the splitter delivers it (opened by the line
// feed of the CR LF before it, NUL as a blank, the newest 999 bytes), reduced to its printable characters.
inline QByteArray inFile(const QByteArray &sent) {
    QByteArray line = "\n" + sent;
    line.replace('\0', ' ');
    if (line.size() > 999)
        line = line.right(999);
    QByteArray out;
    for (char c : line)
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F)
            out += c;
    return out + "\r\n";
}

struct Figures {
    int rounds = 0, transactions = 0, faults = 0, captures = 0, hangUps = 0, linesSent = 0, linesOnDisk = 0;
    int errorBoxes = 0;
    int slowWaits = 0; // waits that ran past their limit (a figure: a busy machine makes some)
    long rssStartKiB = 0, rssAfterWarmUpKiB = 0, rssEndKiB = 0;
};

class Driver {
public:
    // With strict set, a wait that runs on far past its limit fails the test at once; a wait past its limit
    // is only counted either way.
    explicit Driver(bool strict) : m_strict(strict) {}

    // The window against a new device, the port open and the system log filled to its ceiling, so that what
    // follows can show no growth. False when a check failed.
    bool setUp() {
        start();
        if (QTest::currentTestFailed())
            return false;
        warmUp();
        return !QTest::currentTestFailed();
    }

    void markWarm() { m_figures.rssAfterWarmUpKiB = residentKiB(); }

    // One random action, then the port and the parameter buttons brought back if it left them closed.
    void round(int round) {
        ++m_figures.rounds;
        const int action = m_random.bounded(100);
        if (action < 40) {
            randomFault();
            for (int i = 0; i < 5; ++i)
                transaction();
        } else if (action < 60) {
            randomFault();
            read();
        } else if (action < 70) {
            randomFault();
            write();
        } else if (action < 88) {
            capture();
        } else if (action < 93) {
            hangUpDuringARead();
        } else if (action < 97) {
            noticeDuringARead();
        } else {
            QVERIFY(reopen());
        }
        if (QTest::currentTestFailed())
            return;
        // A write may have changed the adapter's speed and closed the port; bring both back.
        if (!m_window->portOpen() ||
            !m_window->findChild<QPushButton *>(QStringLiteral("btnRead"))->isEnabled()) {
            m_sim->setSpeed(19200);
            QVERIFY2(reopen(), qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }

    void markEnd() { m_figures.rssEndKiB = residentKiB(); }

    // Back to normal: the port opens and a read works, and every data line sent is on disk.
    void finish() {
        m_sim->clearFaults();
        m_sim->setParam("NAME", "after-soak");
        QVERIFY(reopen());
        read();
        QCOMPARE(m_window->findChild<QLineEdit *>(QStringLiteral("edName"))->text(),
                 QStringLiteral("after-soak"));
        QCOMPARE(m_figures.linesOnDisk, m_figures.linesSent);
    }

    Figures figures() const {
        Figures f = m_figures;
        f.errorBoxes = m_dialogs ? m_dialogs->errors : 0;
        return f;
    }

private:
    void start() {
        m_figures.rssStartKiB = residentKiB();
        m_timings = Timings::fast();
        m_timings.replyWaitMs = 250;
        m_dialogs = std::make_unique<RandomDialogs>(m_random);
        newDevice();
        MainOptions options;
        options.timings = m_timings;
        options.portMapDir = m_mapDir.path();
        options.captureDir = m_captureDir.path();
        options.dialogs = m_dialogs.get();
        // No serial devices but the simulator's: the soak must not depend on the machine's ports.
        options.serialDevices = [] { return QList<SerialDevice>{}; };
        m_window = std::make_unique<TMainFmt>(options);
        m_window->show();
        QVERIFY(reopen());
    }

    void warmUp() {
        m_sim->remoteConnect();
        QTRY_VERIFY(m_window->link().inDataMode());
        QList<QByteArray> lines;
        for (int i = 0; i < 100000; ++i)
            lines << "warm-up line " + QByteArray::number(i);
        m_sim->remoteLines(lines);
        m_sim->remoteDisconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->link().inDataMode(), 60000);
        ++m_nextFile;
        QVERIFY(reopen());
    }

    QString capturePath(int n) const {
        return m_captureDir.filePath(CaptureFile::fileName(QDate::currentDate(), n));
    }

    void newDevice() {
        m_sim.reset();
        m_sim = std::make_unique<sim::AdapterSim>();
        QVERIFY(m_sim->linkAs(m_mapDir.path(), 1));
    }

    bool reopen() {
        auto *port = m_window->findChild<QPushButton *>(QStringLiteral("btnPort"));
        if (port->property("Tag").toInt() != 0)
            QTest::mouseClick(port, Qt::LeftButton);
        m_sim->clearFaults();
        QTest::mouseClick(port, Qt::LeftButton);
        return port->property("Tag").toInt() == 1;
    }

    // Each wait ends within its limit. Past it by more than a loaded machine (two cores shared with other
    // builds, or AddressSanitizer) can delay a timer, the wait ran on: a deadline restarted or missed.
    void checkWait(qint64 elapsedMs, qint64 limitMs) {
        static constexpr qint64 kBusyMs = 2000;
        if (elapsedMs < limitMs)
            return;
        ++m_figures.slowWaits;
        if (m_strict && elapsedMs >= limitMs + kBusyMs)
            QFAIL(qPrintable(QStringLiteral("a wait took %1 ms, limit %2 ms").arg(elapsedMs).arg(limitMs)));
    }

    void randomFault() {
        static const QList<QByteArray> keywords = {"AUTO",   "NAME", "PIN",  "ROLE", "BAUD",
                                                   "PARITY", "STOP", "FLOW", {}};
        static const sim::Fault faults[] = {sim::Fault::Silent,   sim::Fault::Late,
                                            sim::Fault::Error,    sim::Fault::Garbage,
                                            sim::Fault::LongLine, sim::Fault::SplitBytes};
        m_sim->clearFaults();
        if (m_random.bounded(3) == 0)
            return;
        m_sim->setLateMs(m_random.bounded(50, 2 * m_timings.replyWaitMs));
        const int n = 1 + m_random.bounded(2);
        for (int i = 0; i < n; ++i) {
            m_sim->setFault(faults[m_random.bounded(6)], keywords[m_random.bounded(keywords.size())]);
            ++m_figures.faults;
        }
    }

    void transaction() {
        static const QList<QByteArray> commands = {"AT",     "NAME=?", "PIN=?", "BAUD=?",
                                                   "STOP=?", "BOGUS",  "AUTO=Y"};
        QElapsedTimer clock;
        clock.start();
        const QByteArray command = commands[m_random.bounded(commands.size())];
        m_window->SendCommand(command);
        ++m_figures.transactions;
        checkWait(clock.elapsed(), m_timings.replyWaitMs + command.size() * m_timings.charPacingMs + 500);
    }

    void read() {
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btnRead")), Qt::LeftButton);
        m_figures.transactions += 13;
        checkWait(clock.elapsed(), 13 * (m_timings.replyWaitMs + 300));
    }

    void write() {
        auto *name = m_window->findChild<QLineEdit *>(QStringLiteral("edName"));
        name->setText(QStringLiteral("soak-%1").arg(m_random.bounded(1000)));
        m_window->findChild<QComboBox *>(QStringLiteral("cbParity"))->setCurrentIndex(m_random.bounded(3));
        m_window->findChild<QComboBox *>(QStringLiteral("cbStop"))->setCurrentIndex(m_random.bounded(2));
        m_window->findChild<QCheckBox *>(QStringLiteral("chkFlow"))->setChecked(m_random.bounded(2));
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btnWrite")), Qt::LeftButton);
        m_figures.transactions += 8;
        checkWait(clock.elapsed(), 12 * (m_timings.replyWaitMs + 300));
    }

    void capture() {
        m_sim->clearFaults();
        m_sim->remoteConnect();
        QTRY_VERIFY(m_window->link().inDataMode());
        const int file = m_nextFile++;
        QList<QByteArray> lines;
        QByteArray expected;
        const int count = m_random.bounded(1, 200);
        for (int i = 0; i < count; ++i) {
            QByteArray line;
            const int kind = m_random.bounded(10);
            const int length = kind == 0 ? m_random.bounded(1000, 1500) : m_random.bounded(0, 60);
            for (int j = 0; j < length; ++j) {
                char c = kind == 1 ? char(m_random.bounded(256)) : char(m_random.bounded(0x20, 0x7F));
                if (c == '\r')
                    c = '\n';
                line += c;
            }
            if (kind == 2)
                line = "CONNECT : inside the data"; // data, not a notice, while data mode is on
            if (line.contains("DISCONNECT :"))
                line = "x";
            lines << line;
            expected += inFile(line);
        }
        m_sim->remoteLines(lines, m_random.bounded(2) ? 0 : 5000);
        m_sim->remoteDisconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->link().inDataMode(), 10000);
        const QByteArray onDisk = [&] {
            QFile f(capturePath(file));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QCOMPARE(onDisk, expected);
        m_figures.linesSent += count;
        m_figures.linesOnDisk += static_cast<int>(onDisk.count("\r\n"));
        ++m_figures.captures;
    }

    void hangUpDuringARead() {
        QTimer::singleShot(m_random.bounded(5, 200), m_window.get(), [this] { m_sim->hangUp(); });
        read();
        QTRY_VERIFY(!m_window->portOpen());
        ++m_figures.hangUps;
        newDevice();
        QVERIFY(reopen());
    }

    void noticeDuringARead() {
        m_sim->clearFaults();
        QTimer::singleShot(m_random.bounded(5, 100), m_window.get(), [this] { m_sim->remoteConnect(); });
        read();
        ++m_nextFile;
        m_sim->remoteDisconnect();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->link().inDataMode(), 10000);
        QVERIFY(reopen()); // data mode left the parameter buttons disabled
    }

    const bool m_strict;
    QRandomGenerator m_random{20261215};
    QTemporaryDir m_mapDir, m_captureDir;
    Timings m_timings;
    std::unique_ptr<sim::AdapterSim> m_sim;
    std::unique_ptr<RandomDialogs> m_dialogs;
    std::unique_ptr<TMainFmt> m_window;
    Figures m_figures;
    int m_nextFile = 1;
};

} // namespace soak
