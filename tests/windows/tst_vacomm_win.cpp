// The serial port on the Win32 communications API against the simulated adapter, which the test run puts on a
// COM port: QUILLOR_TEST_COM names it ("COM3"), QUILLOR_TEST_SIM_INPUT is the simulator's command input (a
// path that this program can open for writing), through which the last case unplugs it. Without them (a
// Windows machine with no simulator) the cases that need the adapter are skipped.

#include "porterrors.h"
#include "vacomm.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

int comNumber() {
    const QByteArray com = qgetenv("QUILLOR_TEST_COM");
    return com.startsWith("COM") ? com.mid(3).toInt() : 0;
}

LineSettings settingsAt(int port, int baud) {
    LineSettings s;
    s.portNum = port;
    s.baudrate = baud;
    return s;
}

// Sends the text and collects what comes back until it holds `until` or the time is up.
QByteArray exchange(VaComm &comm, const QByteArray &text, const QByteArray &until, int ms = 5000) {
    QByteArray got;
    const auto connection =
        QObject::connect(&comm, &VaComm::received, [&](const QByteArray &b) { got += b; });
    comm.writeText(text);
    (void)QTest::qWaitFor([&] { return got.contains(until); }, ms);
    QObject::disconnect(connection);
    return got;
}

} // namespace

class TestVaCommWin : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (comNumber() == 0)
            QSKIP("no simulated adapter on a COM port (QUILLOR_TEST_COM)");
    }

    // The adapter answers only at its own speed (19200), so an answer at it and none at another show that the
    // line settings reach the wire.
    void speedReachesTheWire_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("answers");
        QTest::newRow("the adapter's speed") << 19200 << true;
        QTest::newRow("another speed") << 9600 << false;
        QTest::newRow("back at the adapter's speed") << 19200 << true;
    }
    void speedReachesTheWire() {
        QFETCH(int, baud);
        QFETCH(bool, answers);
        VaComm comm(Timings::fast(), QString());
        comm.setSettings(settingsAt(comNumber(), baud));
        comm.open();
        QVERIFY(comm.isOpen());
        const QByteArray got = exchange(comm, "AT\r\n", "OK", answers ? 5000 : 1500);
        QCOMPARE(got.contains("OK"), answers);
        QSignalSpy closed(&comm, &VaComm::closed);
        comm.close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!comm.isOpen());
    }

    // Many commands back to back: the output queue goes out in order and every answer comes back.
    void manyCommandsInOrder() {
        VaComm comm(Timings::fast(), QString());
        comm.setSettings(settingsAt(comNumber(), 19200));
        comm.open();
        QByteArray all;
        connect(&comm, &VaComm::received, [&](const QByteArray &b) { all += b; });
        QByteArray text;
        for (int i = 0; i < 20; ++i)
            text += "AT\r\n";
        comm.writeText(text);
        QTRY_COMPARE_WITH_TIMEOUT(all.count("OK"), 20, 10000);
        comm.close();
    }

    void missingPortNamesThePortsPresent() {
        VaComm comm(Timings::fast(), QString());
        comm.setSettings(settingsAt(21, 19200));
        try {
            comm.open();
            QFAIL("COM21 opened");
        } catch (const EPortOpenError &e) {
            const QString why = QString::fromStdString(e.what());
            QVERIFY2(why.startsWith(QStringLiteral("COM21 does not exist. Ports present: ")),
                     qPrintable(why));
            QVERIFY2(why.contains(QStringLiteral("COM%1").arg(comNumber())), qPrintable(why));
        }
        QVERIFY(!comm.isOpen());
    }

    // Last, since the adapter stays unplugged: the device going away is reported once, and the port still
    // closes normally afterwards.
    void unplugIsReportedOnce() {
        const QString input = qEnvironmentVariable("QUILLOR_TEST_SIM_INPUT");
        if (input.isEmpty())
            QSKIP("no simulator input to unplug it with (QUILLOR_TEST_SIM_INPUT)");
        VaComm comm(Timings::fast(), QString());
        comm.setSettings(settingsAt(comNumber(), 19200));
        comm.open();
        QVERIFY(exchange(comm, "AT\r\n", "OK").contains("OK"));
        QSignalSpy lost(&comm, &VaComm::lost);
        QFile sim(input);
        QVERIFY2(sim.open(QIODevice::WriteOnly | QIODevice::Append), qPrintable(sim.errorString()));
        sim.write("hangup\n");
        sim.close();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
        QTest::qWait(500);
        QCOMPARE(lost.count(), 1);
        QSignalSpy closed(&comm, &VaComm::closed);
        comm.close();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(lost.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestVaCommWin)
#include "tst_vacomm_win.moc"
