// Drives the simulated adapter from the PC side of its pseudo-terminal with plain POSIX calls, so the
// simulator is checked independently of the port code it exists to test.

#include "adaptersim.h"
#include "simside.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Lets faults_data put a sim::Fault in a test column and faults fetch it back through QVariant.
// The macro has to stand at global scope, outside any namespace, and before the first use of the
// type in a column.
Q_DECLARE_METATYPE(sim::Fault)

namespace {

using namespace simside;

// Switches the adapter's echo off so replies can be compared on their own.
void echoOff(PcSide &pc) {
    // The checks in here return from this helper alone, so after a failure the calling test still
    // runs on to its own next check, though it is already marked as failed.
    QVERIFY(pc.write("ECHO=N\n\r"));
    // A command is complete at its line feed. ECHO=N is still echoed up to there, 7 bytes,
    // followed by a blank line and OK, 6 more, so 13 in all. The carriage return behind the line
    // feed comes when echo is already off and is not repeated, unlike the last byte of an echoed
    // AT.
    QCOMPARE(pc.read(qsizetype(strlen("ECHO=N\n\r\nOK\r\n"))), QByteArray("ECHO=N\n\r\nOK\r\n"));
}

// Asks the adapter behind pc for one parameter with its echo off; the value, or the whole reply when it is
// not a value and OK.
QByteArray query(PcSide &pc, const QByteArray &keyword) {
    // Echo must be off before this is called: an echoed command would stand in front of the value
    // and be returned as part of it.
    if (!pc.write(keyword + "=?\n\r"))
        return "(write failed)";
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    // The length of the value is not known, so the reply is gathered in pieces until its closing
    // word. A count of 1 with no quiet time makes read return as soon as nothing more is waiting.
    // When neither OK nor ERROR comes, the loop gives up after kTimeoutMs and the part received so
    // far is returned.
    while (!reply.endsWith("OK\r\n") && !reply.endsWith("ERROR\r\n") && timer.elapsed() < kTimeoutMs)
        reply += pc.read(1, 0, 200);
    // The tail cut off is six bytes: "1234\r\nOK\r\n" becomes "1234", and an empty value becomes
    // an empty array. An ERROR or a broken-off reply is returned whole, so the caller's comparison
    // fails with the text that came.
    return reply.endsWith("\r\nOK\r\n") ? reply.chopped(6) : reply;
}

} // namespace

// Each test function builds its own adapter or starts its own program with a port map in a
// temporary folder, so no state passes from one to the next. The tests named program... run
// quillor-adapter-sim as a process; the others use sim::AdapterSim directly. A function ending in
// _data fills the table for the one named like it, whose QFETCH names and types must match the
// columns.
class TestAdapterSim : public QObject {
    Q_OBJECT

private slots:
    void echoOnThenOff() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        QVERIFY(pc.isOpen());
        QVERIFY(pc.write("AT\n\r"));
        // Ten bytes show how echo and reply interleave: the echo "AT\n", then "\r\nOK\r\n" sent at
        // the line feed, then the echo of the carriage return that came after it.
        QCOMPARE(pc.read(10), QByteArray("AT\n\r\nOK\r\n\r"));
        echoOff(pc);
        QVERIFY(!adapter.echo());
        QVERIFY(pc.write("AT\n\r"));
        // With echo off the blank line before the reply goes too, leaving four bytes.
        QCOMPARE(pc.read(4), QByteArray("OK\r\n"));
        // The log holds the commands without their line endings, ECHO=N among them.
        QCOMPARE(adapter.commands(), (QList<QByteArray>{"AT", "ECHO=N", "AT"}));
    }

    // The queries are answered from the settings a new adapter starts with. Several values come
    // back in words, not in the letter a setting takes: STOP=? gives "Stop bit is One".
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
        // From here on the commands are refused: the address cannot be set, STOP has no 0, a
        // switch takes letters and not 1, 1234 is no rate it knows, keywords are in capitals, and
        // a keyword needs "=" behind it.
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
        // Reading goes on for a short quiet time after the expected length, so a reply that is too
        // long fails here as well as one that is too short.
        QCOMPARE(pc.read(reply.size()), reply);
        // A command is logged whether it was accepted or answered with ERROR.
        QCOMPARE(adapter.commands().last(), command);
    }

    // value is what the PC side sends and what param() gives back; shown is how the query words
    // it. For ROLE these are "M" and "Master".
    void setThenQuery_data() {
        QTest::addColumn<QByteArray>("keyword");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("role") << QByteArray("ROLE") << QByteArray("M") << QByteArray("Master");
        QTest::newRow("parity") << QByteArray("PARITY") << QByteArray("E") << QByteArray("Even");
        QTest::newRow("stop") << QByteArray("STOP") << QByteArray("2") << QByteArray("Stop bit is Two");
        QTest::newRow("flow") << QByteArray("FLOW") << QByteArray("Y") << QByteArray("Yes");
        QTest::newRow("auto") << QByteArray("AUTO") << QByteArray("Y") << QByteArray("Enable");
        // The name holds an equals sign and blanks: the command has to be split at its first "="
        // alone, or the name would come back cut short.
        QTest::newRow("name") << QByteArray("NAME") << QByteArray("Bench 7 = left")
                              << QByteArray("Bench 7 = left");
        // "NAME=" with nothing behind it is a valid setting. The query then answers with an empty
        // line and OK, six bytes.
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
        // The stored form is checked before the query, so a failure tells whether the setting or
        // its wording is at fault.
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
        // The OK for a new rate still arrives at the old one, 19200, to which the PC side is set
        // here.
        QCOMPARE(pc.read(4), QByteArray("OK\r\n"));
        // The speed is looked at after the reply has drained: until then the adapter may still be
        // at the old rate.
        QVERIFY(adapter.waitOutputIdle(kTimeoutMs));
        QCOMPARE(adapter.speed(), 57600);
        QCOMPARE(adapter.param("BAUD"), QByteArray("57600"));

        QVERIFY(pc.write("AT\n\r"));
        // With the two sides at different rates there is neither echo nor reply. Asking for one
        // byte makes read wait the full 300 ms for anything at all; it returns empty when the line
        // stays silent.
        QCOMPARE(pc.read(1, 0, 300), QByteArray());
        // The command was heard and logged all the same; the mismatch of rates holds back the
        // answer, not the record.
        QCOMPARE(adapter.commands().last(), QByteArray("AT"));

        // Once the PC side follows to 57600 the adapter answers again, with echo still off: five
        // digits, a line end and "OK\r\n" make the 11 bytes.
        QVERIFY(pc.setSpeed(B57600));
        QVERIFY(pc.write("BAUD=?\n\r"));
        QCOMPARE(pc.read(11), QByteArray("57600\r\nOK\r\n"));

        // Setting the speed directly keeps the BAUD parameter in step, so a query cannot
        // contradict the rate in use.
        adapter.setSpeed(115200);
        QCOMPARE(adapter.param("BAUD"), QByteArray("115200"));
    }

    void speedGate() {
        sim::AdapterSim adapter;
        // The PC side opens at 9600 while a new adapter listens at 19200, so the two disagree from
        // the first byte.
        PcSide pc(adapter.devicePath(), B9600);
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(1, 0, 300), QByteArray());
        // The raw bytes are kept exactly as sent, line feed and carriage return included, while
        // commands() holds the bare text.
        QCOMPARE(adapter.received(), QByteArray("AT\n\r"));
        QCOMPARE(adapter.commands(), QList<QByteArray>{"AT"});

        // setSpeed changes nothing but the terminal settings on the PC side, so the adapter takes
        // the rate from these each time. The command sent at the wrong rate gets no belated reply:
        // the next read finds just the ten bytes of the new AT.
        QVERIFY(pc.setSpeed(B19200));
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(10), QByteArray("AT\n\r\nOK\r\n\r"));
    }

    void timestamps() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        // A steady clock, as it is compared with the time stamps of the bytes below and must not
        // jump with the system time.
        const auto start = std::chrono::steady_clock::now();
        QVERIFY(pc.write("A"));
        // The pause puts a measurable gap inside one command: it is sent as "A" and, 60 ms later,
        // "T\n".
        QTest::qWait(60);
        QVERIFY(pc.write("T\n"));
        // No carriage return was sent after the line feed, so the echo has none at the end: three
        // bytes of echo and six of reply.
        QCOMPARE(pc.read(9), QByteArray("AT\n\r\nOK\r\n"));
        const auto end = std::chrono::steady_clock::now();

        const std::vector<sim::RxByte> rx = adapter.receivedBytes();
        QCOMPARE(rx.size(), size_t(3));
        QCOMPARE(rx[0].byte, 'A');
        // The stamps must lie between the moment before the first write and the moment after the
        // reply was read; the checks after it hold the bytes to the order they were sent in.
        QVERIFY(rx[0].at >= start && rx[2].at <= end);
        // The bytes were sent 60 ms apart and 50 are asked for, which leaves room for the first
        // one being picked up a little late.
        QVERIFY(rx[1].at - rx[0].at >= std::chrono::milliseconds(50));
        QVERIFY(rx[2].at >= rx[1].at);

        // Clearing empties the bytes and the command log together.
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
        // The value the overlong line is expected to carry: 1196 letters running through the
        // alphabet, then the real PIN, 1200 characters in all. The filler stands in front, so the
        // end of the line still shows the true value.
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
        // Silent swallows the echo as well as the reply, hence an empty expectation although echo
        // is on.
        QTest::newRow("silent echo") << sim::Fault::Silent << true << QByteArray("PIN=?") << QByteArray()
                                     << 0;
        // The length is given because the text starts with a NUL, at which it would otherwise end:
        // 3 odd bytes, 4 digits, 2 odd bytes and 6 for the ending make 15. The literal is broken
        // after \x80 because the digits behind it would otherwise be read as part of the hex
        // escape.
        QTest::newRow("garbage") << sim::Fault::Garbage << false << QByteArray("PIN=?")
                                 << QByteArray("\x00\x01\x80"
                                               "1234\xff\x1f\r\nOK\r\n",
                                               15)
                                 << 0;
        // Garbage spoils a value. A setting has none in its reply, so its OK comes through clean
        // and the new PIN is stored.
        QTest::newRow("garbage set") << sim::Fault::Garbage << false << QByteArray("PIN=1")
                                     << QByteArray("OK\r\n") << 0;
        QTest::newRow("long") << sim::Fault::LongLine << false << QByteArray("PIN=?")
                              << longValue + "\r\nOK\r\n"
                              << 0;
        // The delay is set to 150 ms in the test; 140 are demanded, to allow for the rounding of
        // timers.
        QTest::newRow("late") << sim::Fault::Late << false << QByteArray("PIN=?")
                              << QByteArray("1234\r\nOK\r\n") << 140;
        // Sent in pieces, the echo and the reply still have to add up to the same 19 bytes in the
        // same order.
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
        // The fault is tied to the keyword PIN, so it strikes the query and the setting of the PIN
        // and lets other commands through.
        adapter.setFault(fault, "PIN");

        QElapsedTimer timer;
        timer.start();
        QVERIFY(pc.write(command + "\n\r"));
        // For a fault that leaves no reply, one byte is asked for and 300 ms allowed; an empty
        // result then means that nothing came in that time. Otherwise the full timeout applies,
        // which a late reply needs.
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
        // The expected PIN is taken from the adapter, not written as 1234, because a row that
        // sends PIN=1 may have changed it. With echo on, the command stands before the value and
        // its carriage return after the OK.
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
        // Output keeps the order of the calls. The empty line is a bare line end, and sendRaw adds
        // none, so the disconnect notice follows "raw" on the same line.
        const QByteArray expected = "CONNECT : 00:11:22:33:44:55\r\nhello\r\n\r\nworld\r\nrawDISCONNECT : "
                                    "00:11:22:33:44:55\r\n";
        QCOMPARE(pc.read(expected.size()), expected);
        QVERIFY(adapter.waitOutputIdle(kTimeoutMs));
        QVERIFY(adapter.outputIdle());

        // Paced: five lines at 50 lines/s span at least four periods.
        QElapsedTimer timer;
        timer.start();
        // At 50 lines a second a period is 20 ms. Five lines have four gaps, 80 ms, of which 75
        // are demanded at the end.
        adapter.remoteLines({"1", "2", "3", "4", "5"}, 50);
        // remoteLines returns before its lines are out; the paced ones are still waiting at this
        // point.
        QVERIFY(!adapter.outputIdle());
        // No quiet time here: waiting on after the 15th byte would be counted as pacing and could
        // hide lines that came too fast.
        QCOMPARE(pc.read(15, 0), QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n"));
        QVERIFY(timer.elapsed() >= 75);
    }

    // Data mode as harsh as a real adapter's: after the notice nothing is echoed or answered and every byte
    // goes over the air; after the disconnect commands are taken again. A connect behind a setting's OK
    // (never its query's), and one after a count of bytes, in the middle of a command.
    void dataMode() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        echoOff(pc);
        adapter.connectAfterOk("NAME", 20);
        // The query ends in an OK too. Had it set off the connect, the next command would go over
        // the air instead of being carried out.
        QCOMPARE(query(pc, "NAME"), QByteArray("Quillor-SIM"));
        QVERIFY(pc.write("NAME=CAB-17\n\r"));
        const QByteArray notice = QByteArray("CONNECT : ") + sim::AdapterSim::kRemotePeer + "\r\n";
        // The four bytes of the OK must come complete before the notice; the setting itself has
        // been carried out by then.
        QCOMPARE(pc.read(4 + notice.size()), "OK\r\n" + notice);
        QVERIFY(adapter.dataMode());
        QVERIFY(pc.write("PIN=4711\n\r"));
        // Waited for with retries, since the adapter takes the bytes in at its own pace after
        // write has returned.
        QTRY_COMPARE_WITH_TIMEOUT(adapter.overTheAir(), QByteArray("PIN=4711\n\r"), kTimeoutMs);
        QCOMPARE(pc.read(1, 0, 300), QByteArray()); // no echo, no reply
        QCOMPARE(adapter.param("PIN"), QByteArray("1234"));
        // What went over the air is no command: the last one logged is still the setting before
        // the notice.
        QCOMPARE(adapter.commands().last(), QByteArray("NAME=CAB-17"));

        adapter.remoteDisconnect();
        const QByteArray gone = QByteArray("DISCONNECT : ") + sim::AdapterSim::kRemotePeer + "\r\n";
        QCOMPARE(pc.read(gone.size()), gone);
        QVERIFY(!adapter.dataMode());
        // The value comes back without an echo in front, so the ECHO=N from before the connection
        // still holds after it.
        QCOMPARE(query(pc, "PIN"), QByteArray("1234"));

        // The count starts with this call, so the query before it does not matter. The first three
        // bytes, "PIN", are still taken as the start of a command; the connect comes behind them.
        adapter.connectAtByte(3);
        QVERIFY(pc.write("PIN=4711\n\r"));
        QCOMPARE(pc.read(notice.size()), notice);
        // overTheAir goes on collecting across connections: the ten bytes of the first one are
        // followed by "=4711\n\r", the rest of the command that was cut in two.
        QTRY_COMPARE_WITH_TIMEOUT(adapter.overTheAir(), QByteArray("PIN=4711\n\r=4711\n\r"), kTimeoutMs);
        QCOMPARE(adapter.param("PIN"), QByteArray("1234"));
        // The bytes that went over the air are cleared along with the received ones.
        adapter.clearReceived();
        QCOMPARE(adapter.overTheAir(), QByteArray());
    }

    void burst() {
        sim::AdapterSim adapter;
        PcSide pc(adapter.devicePath());
        QList<QByteArray> lines;
        QByteArray expected;
        // Each line has 17 bytes besides its number, and the numbers take 488,895 digits, so the
        // whole comes to 2,188,895 bytes.
        for (int i = 1; i <= 100000; ++i) {
            lines.append("line " + QByteArray::number(i) + " of 100000");
            expected += lines.last() + "\r\n";
        }
        QElapsedTimer timer;
        timer.start();
        adapter.remoteLines(lines);
        // This is far more than a pseudo-terminal buffers, so the adapter has to hold the rest and
        // feed it on as the reads make room. The limit is 30 seconds here in place of the usual
        // five.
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
            // The fault cuts the line in the middle of the reply: of "Quillor-SIM" eight
            // characters get out. The direct hang-up below happens with nothing on its way.
            adapter.setFault(sim::Fault::HangUp, "NAME");
            QVERIFY(pc.write("NAME=?\n\r"));
        } else {
            adapter.hangUp();
        }
        // Bytes that arrive ahead of the hang-up are collected in before, as they can still be
        // read after the other end has closed.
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
        // Two lines at 10 a second were just handed over, yet the output is idle within 100 ms:
        // after a hang-up they are dropped, not queued.
        QVERIFY(adapter.waitOutputIdle(100));
        QCOMPARE(adapter.param("PIN"), QByteArray("1234"));
    }

    // Off the cable the adapter hears nothing and says nothing, not even a reply it had on its way; a fresh
    // one plugged in starts from the factory settings with its own address and none of the old one's faults.
    void unplugThenPlug() {
        sim::AdapterSim adapter;
        // The delay is long enough for the adapter to be unplugged while its reply is still due.
        adapter.setLateMs(1500);
        PcSide pc(adapter.devicePath());
        echoOff(pc);
        QVERIFY(pc.write("NAME=Bench 7\n\r"));
        QCOMPARE(pc.read(4), QByteArray("OK\r\n"));
        // Two faults are set on the old adapter, one to have a reply pending and one to see
        // further down whether it is passed on to the next adapter.
        adapter.setFault(sim::Fault::Late, "ADDRESS");
        adapter.setFault(sim::Fault::Error, "PIN");
        QVERIFY(pc.write("ADDRESS=?\n\r"));
        // The three are ECHO=N, the new name and the address query. Waiting until the query is
        // logged makes sure that its late reply is pending when the adapter comes off the cable.
        QTRY_COMPARE_WITH_TIMEOUT(adapter.commands().size(), 3, kTimeoutMs);
        QVERIFY(adapter.plugged());

        adapter.unplug();
        QVERIFY(!adapter.plugged());
        // Output started from the remote side is lost as well while the adapter is off; the
        // silence checked below covers this and the raw bytes.
        adapter.remoteConnect();
        adapter.sendRaw("noise");
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(1, 0, 2000), QByteArray()); // the late reply was due after 1500 ms
        // The bytes still reach the device and are recorded there, but without an adapter they do
        // not become a command, so the count stays at three.
        QTRY_VERIFY_WITH_TIMEOUT(adapter.received().endsWith("ADDRESS=?\n\rAT\n\r"), kTimeoutMs);
        QCOMPARE(adapter.commands().size(), 3);
        // The reply that was on its way must not be left waiting in the queue, or it could come
        // out of the new adapter.
        QVERIFY(adapter.waitOutputIdle(kTimeoutMs));

        adapter.plug("00:12:6F:00:AB:09");
        QVERIFY(adapter.plugged());
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(10), QByteArray("AT\n\r\nOK\r\n\r")); // echo on again
        echoOff(pc);
        // The name set on the old adapter is gone. The PIN query after it gets a value where the
        // old adapter was set to answer ERROR.
        QCOMPARE(query(pc, "NAME"), QByteArray("Quillor-SIM"));
        QCOMPARE(query(pc, "PIN"), QByteArray("1234"));
        QCOMPARE(query(pc, "ADDRESS"), QByteArray("00:12:6F:00:AB:09"));
        QCOMPARE(adapter.param("ADDRESS"), QByteArray("00:12:6F:00:AB:09"));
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
        // Declared outside the inner block so that the other simulator outlives the one under test
        // and its link is still there for the last comparison. It is destroyed before map, while
        // the folder still exists.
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
            // For a link the text starts as "(a link to /dev/null", taken from the entry itself.
            // It is left open at the end, so the message may say more about the target.
            QVERIFY2(error.contains(entry == "file" ? QStringLiteral("(a file)") : "(a " + before),
                     qPrintable(error));
        }
        // Compared again after the adapter is destroyed: its clean-up must not remove an entry
        // that it failed to take.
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
            // An empty string from entry() means that nothing stands there, neither a link nor a
            // file.
            QCOMPARE(map.entry(3), QString());
            QCOMPARE(QFileInfo(map.filePath(4)).symLinkTarget(), adapter.devicePath());
        }
        QCOMPARE(map.entry(4), QString());
        {
            sim::AdapterSim adapter;
            QVERIFY(adapter.linkAs(map.path(), 3));
            // With the same name now leading elsewhere, the adapter cannot go by the name at its
            // end; it has to look at where the link leads.
            QVERIFY(QFile::remove(map.filePath(3)));
            QVERIFY(map.makeLink(3, "/dev/null")); // the user points COM3 at a device of theirs
        }
        QCOMPARE(map.entry(3), QStringLiteral("link to /dev/null"));
    }

    // The program as a technician runs it: without --com it takes the first number with no entry, says which
    // on its first line, leaves the other entries alone and removes its link when told to quit.
    void programTakesFirstFreeNumber() {
        PortMap map;
        // Numbers 1 and 2 are taken by different kinds of entry and 4 by a link to nothing, so 3
        // is the first free one. A dangling link counts as taken too.
        QVERIFY(map.make(1, "link"));
        QVERIFY(map.make(2, "file"));
        QVERIFY(map.make(4, "dangling"));
        SimProgram program({QStringLiteral("--port-map"), map.path()});
        // The retries run the event loop, through which QProcess takes in what the program prints.
        QTRY_VERIFY_WITH_TIMEOUT(program.process.canReadLine(), kTimeoutMs);
        const QString first = QString::fromLocal8Bit(program.process.readLine()).trimmed();
        const QRegularExpression line(
            QStringLiteral("^quillor-adapter-sim: COM3 -> (/dev/pts/\\d+) at 19200 bit/s$"));
        const QRegularExpressionMatch match = line.match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        QCOMPARE(map.entry(3), QStringLiteral("link to ") + match.captured(1));
        // Opened and closed at once: this checks that the device named on the first line really
        // exists.
        QVERIFY(PcSide(match.captured(1)).isOpen());

        program.process.write("quit\n");
        // Waiting for the end also sends the command, which QProcess has merely buffered until
        // then.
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
        // Numbers run from COM1 to COM22, so 22 entries leave none free. No --com is given here,
        // as the program is to search by itself.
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
        // No quit is sent: the program has to end by itself when it finds the number taken.
        QVERIFY(program.process.waitForFinished(kTimeoutMs));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        // Status 1 means that a port could not be had; bad arguments end with 2 instead.
        QCOMPARE(program.process.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(program.process.readAllStandardError());
        QVERIFY2(error.startsWith(QStringLiteral("quillor-adapter-sim: ")), qPrintable(error));
        for (const QString &part : told)
            QVERIFY2(error.contains(part), qPrintable(error));
        QCOMPARE(map.entry(1), before);
        // With all 22 numbers taken the program must not go past the last one and make a COM23.
        QCOMPARE(map.entry(23), QString());
    }

    // Several adapters in one program: consecutive COM numbers (the first free run of them unless --com
    // says), each its own device and its own address, counting up from the first.
    void programLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<int>>("taken"); // entries there before
        QTest::addColumn<QList<int>>("coms");
        QTest::addColumn<QByteArrayList>("addresses");
        QTest::newRow("three from COM4")
            << QStringList{"--com", "4", "--count", "3"} << QList<int>{} << QList<int>{4, 5, 6}
            << QByteArrayList{"00:12:6F:00:AB:01", "00:12:6F:00:AB:02", "00:12:6F:00:AB:03"};
        // With 2 and 5 taken, COM1 is free but stands alone, so the first two in a row are 3 and
        // 4.
        QTest::newRow("first free run") << QStringList{"--count", "2"} << QList<int>{2, 5} << QList<int>{3, 4}
                                        << QByteArrayList{"00:12:6F:00:AB:01", "00:12:6F:00:AB:02"};
        // The address may be given in small letters and is shown in capitals. Adding one to FF
        // carries into the byte before it: EE:FF is followed by EF:00.
        QTest::newRow("given address carries")
            << QStringList{"--count", "2", "--address", "0a:bb:cc:dd:ee:ff"} << QList<int>{}
            << QList<int>{1, 2} << QByteArrayList{"0A:BB:CC:DD:EE:FF", "0A:BB:CC:DD:EF:00"};
        QTest::newRow("one with an address") << QStringList{"--address", "12:34:56:78:9A:BC"} << QList<int>{1}
                                             << QList<int>{2} << QByteArrayList{"12:34:56:78:9A:BC"};
    }
    void programLine() {
        QFETCH(QStringList, args);
        QFETCH(QList<int>, taken);
        QFETCH(QList<int>, coms);
        QFETCH(QByteArrayList, addresses);
        PortMap map;
        for (int n : taken)
            QVERIFY(map.make(n, "file"));
        SimProgram program(args + QStringList{QStringLiteral("--port-map"), map.path()});
        const QList<QPair<int, QString>> ports = program.ports(int(coms.size()));
        // ports() stops at the first line it does not expect and returns what it has by then. The
        // sizes must agree before the loop below uses one index for both lists.
        QCOMPARE(ports.size(), coms.size());
        QSet<QString> devices;
        for (qsizetype i = 0; i < ports.size(); ++i) {
            QCOMPARE(ports[i].first, coms[i]);
            QCOMPARE(map.entry(coms[i]), QStringLiteral("link to ") + ports[i].second);
            devices.insert(ports[i].second);
            PcSide pc(ports[i].second);
            QVERIFY(pc.isOpen());
            echoOff(pc);
            QCOMPARE(query(pc, "ADDRESS"), addresses[i]);
        }
        // A set drops duplicates, so equal sizes mean that no two COM numbers share a device.
        QCOMPARE(devices.size(), ports.size());

        QVERIFY(program.command("quit"));
        QVERIFY(program.process.waitForFinished(kTimeoutMs));
        QCOMPARE(program.process.exitCode(), 0);
        // The check runs to 23, one past the highest number, so a stray link there would show.
        // After quit the program's own links are gone and the files from before still hold their
        // text.
        for (int n = 1; n <= 23; ++n)
            QCOMPARE(map.entry(n), taken.contains(n) ? QStringLiteral("file: the user's own") : QString());
    }

    // "COM<n> " before a command sends it to that adapter, none before it to the first; the others hear
    // nothing of it. A number the program does not have is an error, and the program goes on.
    void programComPrefix_data() {
        QTest::addColumn<QByteArray>("command");
        // The index counts from COM4, the first of the three adapters started, so COM5 is 1 and
        // COM6 is 2.
        QTest::addColumn<int>("to"); // index of the adapter that gets it
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("second") << QByteArray("COM5 connect") << 1
                                << QByteArray("CONNECT : 00:12:6F:AB:CD:EF\r\n");
        QTest::newRow("first by name") << QByteArray("COM4 data hello") << 0 << QByteArray("hello\r\n");
        QTest::newRow("no prefix") << QByteArray("data hello") << 0 << QByteArray("hello\r\n");
        QTest::newRow("third") << QByteArray("COM6 disconnect 00:11:22:33:44:55") << 2
                               << QByteArray("DISCONNECT : 00:11:22:33:44:55\r\n");
    }
    void programComPrefix() {
        QFETCH(QByteArray, command);
        QFETCH(int, to);
        QFETCH(QByteArray, bytes);
        PortMap map;
        SimProgram program({"--com", "4", "--count", "3", "--port-map", map.path()});
        const QList<QPair<int, QString>> ports = program.ports(3);
        QCOMPARE(ports.size(), 3);
        // PcSide cannot be copied, since each closes its descriptor at its end, so the vector
        // holds pointers.
        std::vector<std::unique_ptr<PcSide>> pcs;
        for (const auto &port : ports)
            pcs.push_back(std::make_unique<PcSide>(port.second));

        // The bad number comes first, so the command under test also shows that the program went
        // on after the error.
        QVERIFY(program.command("COM9 connect"));
        QVERIFY2(program.lineStartingWith("no adapter on COM9").contains("COM4 to COM6"), "no error line");
        QVERIFY(program.command(command));
        // Then a marker to every adapter: each must see its marker first, the one addressed the command's
        // bytes before it.
        for (const auto &port : ports)
            QVERIFY(program.command("COM" + QByteArray::number(port.first) + " data marker"));
        for (int i = 0; i < 3; ++i) {
            // The program takes its commands in order, so whatever an adapter sent because of the
            // command lies before its marker. In the row "no prefix" the first one reads
            // "hello\r\nmarker\r\n" and the other two just "marker\r\n".
            const QByteArray expected = (i == to ? bytes : QByteArray()) + "marker\r\n";
            QCOMPARE(pcs[size_t(i)]->read(expected.size()), expected);
        }
    }

    // The operator's hands at a cable: unplug leaves the device open with no one answering; plug and swap put
    // a fresh adapter on it, with factory settings and an address no adapter of the program had.
    void programUnplugPlug() {
        PortMap map;
        SimProgram program({"--count", "2", "--port-map", map.path()});
        const QList<QPair<int, QString>> ports = program.ports(2);
        QCOMPARE(ports.size(), 2);
        PcSide first(ports[0].second);
        PcSide pc(ports[1].second);
        echoOff(pc);
        // A name of its own and echo switched off mark this adapter, so that a fresh one can be
        // told from it later.
        QVERIFY(pc.write("NAME=Line 2\n\r"));
        QCOMPARE(pc.read(4), QByteArray("OK\r\n"));

        QVERIFY(program.command("COM2 unplug"));
        QCOMPARE(program.lineStartingWith("unplugged:"), QStringLiteral("unplugged: COM2"));
        QVERIFY(pc.write("AT\n\r"));
        // The read times out without a byte, but the device itself stays open on the PC side and
        // is used again after plug.
        QCOMPARE(pc.read(1, 0, 300), QByteArray());
        QVERIFY(program.command("COM2 state"));
        QCOMPARE(program.lineStartingWith("COM2:"), QStringLiteral("COM2: no adapter on the cable"));
        // The state goes on with a line about the speed, which names the missing adapter once more
        // at its end.
        QVERIFY(program.lineStartingWith("speed ").endsWith(", unplugged"));
        QVERIFY(program.command("COM2 unplug")); // again: still off
        QCOMPARE(program.lineStartingWith("unplugged:"), QStringLiteral("unplugged: COM2"));
        QVERIFY(first.write("AT\n\r")); // the other cable is not touched
        QCOMPARE(first.read(10), QByteArray("AT\n\r\nOK\r\n\r"));

        QVERIFY(program.command("COM2 plug"));
        // The two adapters started with took the addresses ending in 01 and 02, so the first fresh
        // one gets 03.
        QCOMPARE(program.lineStartingWith("plugged:"), QStringLiteral("plugged: COM2 now 00:12:6F:00:AB:03"));
        QVERIFY(program.command("COM2 plug")); // one is on the cable already
        // The blank in the prefix tells this refusal from the lines of the state command, which
        // begin with "COM2:".
        QCOMPARE(program.lineStartingWith("COM2 "),
                 QStringLiteral("COM2 has an adapter on the cable: unplug or swap"));
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(10), QByteArray("AT\n\r\nOK\r\n\r"));
        echoOff(pc);
        QCOMPARE(query(pc, "NAME"), QByteArray("Quillor-SIM"));
        QCOMPARE(query(pc, "ADDRESS"), QByteArray("00:12:6F:00:AB:03"));
        QVERIFY(program.command("COM2 state"));
        QCOMPARE(program.lineStartingWith("COM2:"),
                 QStringLiteral("COM2: adapter 00:12:6F:00:AB:03 on the cable"));

        QVERIFY(program.command("plug")); // the first one is on its cable
        QCOMPARE(program.lineStartingWith("COM1 "),
                 QStringLiteral("COM1 has an adapter on the cable: unplug or swap"));
        QVERIFY(program.command("unplug"));
        QCOMPARE(program.lineStartingWith("unplugged:"), QStringLiteral("unplugged: COM1"));
        QVERIFY(program.command("plug"));
        // The two refused plug commands used up no address, so 04 follows 03. The numbering is
        // shared by all cables of the program.
        QCOMPARE(program.lineStartingWith("plugged:"), QStringLiteral("plugged: COM1 now 00:12:6F:00:AB:04"));
    }

    // swap: off the cable at once, a fresh adapter on it no sooner than the seconds asked for; the program
    // says so when it is done and meanwhile takes commands, for that station too.
    void programSwap_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("atLeastMs");
        QTest::newRow("default two seconds") << QByteArray("COM2 swap") << 2000;
        QTest::newRow("decimal") << QByteArray("COM2 swap 0.7") << 700;
        QTest::newRow("at once") << QByteArray("COM2 swap 0") << 0;
    }
    void programSwap() {
        QFETCH(QByteArray, command);
        QFETCH(int, atLeastMs);
        PortMap map;
        // The two adapters take the addresses ending in 07 and 08, which leaves 09 for the first
        // swap.
        SimProgram program({"--count", "2", "--address", "00:12:6F:00:AB:07", "--port-map", map.path()});
        const QList<QPair<int, QString>> ports = program.ports(2);
        QCOMPARE(ports.size(), 2);
        PcSide pc(ports[1].second);
        echoOff(pc);
        QVERIFY(pc.write("NAME=Line 2\n\r"));
        QCOMPARE(pc.read(4), QByteArray("OK\r\n"));

        QElapsedTimer timer;
        // Started before the command is sent, so the time measured cannot be shorter than the swap
        // itself took.
        timer.start();
        QVERIFY(program.command(command));
        // With zero seconds the fresh adapter may be on the cable before a second command arrives,
        // so the state in between is checked for the longer swaps alone.
        if (atLeastMs > 0) {
            QVERIFY(program.command("COM2 state"));
            QVERIFY(program.command("COM2 swap 1"));
            // Both answers begin with "COM2:" and are read in the order of the commands: first the
            // state, then the refusal of a second swap while one is running.
            QCOMPARE(program.lineStartingWith("COM2:"), QStringLiteral("COM2: no adapter on the cable"));
            QCOMPARE(program.lineStartingWith("COM2:"), QStringLiteral("COM2: a swap is under way"));
        }
        // The time to wait grows with the swap, for two seconds to 7000 ms, so the usual allowance
        // remains after the adapter is due.
        QCOMPARE(program.lineStartingWith("swapped:", kTimeoutMs + atLeastMs),
                 QStringLiteral("swapped: COM2 now 00:12:6F:00:AB:09"));
        QVERIFY2(timer.elapsed() >= atLeastMs, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(pc.write("AT\n\r"));
        QCOMPARE(pc.read(10), QByteArray("AT\n\r\nOK\r\n\r"));
        echoOff(pc);
        QCOMPARE(query(pc, "NAME"), QByteArray("Quillor-SIM"));
        QCOMPARE(query(pc, "ADDRESS"), QByteArray("00:12:6F:00:AB:09"));

        // Refused for its range, so no swap starts and no address is used up.
        QVERIFY(program.command("COM2 swap -1"));
        QCOMPARE(program.lineStartingWith("swap "),
                 QStringLiteral("swap takes seconds from 0 to 3600, not '-1'"));
        QVERIFY(program.command("swap 0")); // the first station's turn; addresses go on counting
        // Addresses count in hex: 09 is followed by 0A. Without a prefix the swap is for COM1,
        // whose first adapter had 07.
        QCOMPARE(program.lineStartingWith("swapped:"), QStringLiteral("swapped: COM1 now 00:12:6F:00:AB:0A"));
    }

    // A bad --address or --count ends the program with status 2 and a message naming it, before anything is
    // made.
    void programRejectsBadArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("told");
        QTest::newRow("address short") << QStringList{"--address", "00:12:6F:00:AB"} << "'00:12:6F:00:AB'";
        QTest::newRow("address not hex")
            << QStringList{"--address", "00:12:6F:00:AB:0G"} << "'00:12:6F:00:AB:0G'";
        QTest::newRow("address no colons") << QStringList{"--address", "00126F00AB01"} << "'00126F00AB01'";
        QTest::newRow("address dashes")
            << QStringList{"--address", "00-12-6F-00-AB-01"} << "'00-12-6F-00-AB-01'";
        // The address is right but for a colon too many at its end; it must not be accepted for
        // its valid beginning.
        QTest::newRow("address long")
            << QStringList{"--address", "00:12:6F:00:AB:01:"} << "bad Bluetooth address";
        QTest::newRow("address empty") << QStringList{"--address", ""} << "bad Bluetooth address ''";
        QTest::newRow("count 0") << QStringList{"--count", "0"}
                                 << "--count takes a number from 1 to 22, not '0'";
        QTest::newRow("count 23") << QStringList{"--count", "23"} << "not '23'";
        QTest::newRow("count word") << QStringList{"--count", "two"} << "not 'two'";
        // The whole word has to be a number; the 2 at its start is not enough.
        QTest::newRow("count trailing") << QStringList{"--count", "2x"} << "not '2x'";
        QTest::newRow("count negative") << QStringList{"--count", "-1"} << "not '-1'";
        // The first two adapters would get the addresses ending in FE and FF and the third has
        // none left. Counting must not wrap round to zero.
        QTest::newRow("addresses run out") << QStringList{"--count", "3", "--address", "FF:FF:FF:FF:FF:FE"}
                                           << "3 adapters from FF:FF:FF:FF:FF:FE run past FF:FF:FF:FF:FF:FF";
    }
    void programRejectsBadArguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, told);
        PortMap map;
        SimProgram program(args + QStringList{QStringLiteral("--port-map"), map.path()});
        QVERIFY(program.process.waitForFinished(kTimeoutMs));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 2);
        const QString error = QString::fromLocal8Bit(program.process.readAllStandardError());
        QVERIFY2(error.startsWith(QStringLiteral("quillor-adapter-sim: ")) && error.contains(told),
                 qPrintable(error));
        // The folder named is one inside the temporary folder that nothing has made yet, so its
        // absence shows that the program stopped before it touched the port map.
        QVERIFY(!QFileInfo::exists(map.path()));
    }

    // With --count, a taken number anywhere in the run (or no free run at all) is refused like a single one:
    // status 1, a message naming it, and no link made.
    void programLineRefusesTakenNumber_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<int>>("taken");
        QTest::addColumn<QStringList>("told");
        const QStringList com3{"--com", "3", "--count", "3"};
        QTest::newRow("first") << com3 << QList<int>{3} << QStringList{"/COM3 already exists"};
        QTest::newRow("middle") << com3 << QList<int>{4} << QStringList{"/COM4 already exists", "(a file)"};
        // The run wanted is COM3 to COM5. The entry at 5 stops it at its last number, the one at 9
        // lies outside and plays no part.
        QTest::newRow("last") << com3 << QList<int>{5, 9} << QStringList{"/COM5 already exists"};
        // Of 22 numbers there is just one run of 22, so a single entry anywhere blocks it.
        QTest::newRow("no run of 22") << QStringList{"--count", "22"} << QList<int>{7}
                                      << QStringList{"no 22 free COM numbers in a row", "COM22"};
        // Every third number is taken, which leaves pairs such as 1 and 2 or 4 and 5 and the lone
        // 22, but no three in a row.
        QTest::newRow("no run of 3") << QStringList{"--count", "3"} << QList<int>{3, 6, 9, 12, 15, 18, 21}
                                     << QStringList{"no 3 free COM numbers in a row"};
    }
    void programLineRefusesTakenNumber() {
        QFETCH(QStringList, args);
        QFETCH(QList<int>, taken);
        QFETCH(QStringList, told);
        PortMap map;
        for (int n : taken)
            QVERIFY(map.make(n, "file"));
        SimProgram program(args + QStringList{QStringLiteral("--port-map"), map.path()});
        QVERIFY(program.process.waitForFinished(kTimeoutMs));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 1);
        // Nothing on standard output: no adapter may be announced when the line as a whole cannot
        // be had.
        QVERIFY(program.process.readAllStandardOutput().isEmpty());
        const QString error = QString::fromLocal8Bit(program.process.readAllStandardError());
        QVERIFY2(error.startsWith(QStringLiteral("quillor-adapter-sim: ")), qPrintable(error));
        for (const QString &part : told)
            QVERIFY2(error.contains(part), qPrintable(error));
        // This covers the free numbers before the taken one too. With COM5 taken, links already
        // made at COM3 and COM4 would be found here.
        for (int n = 1; n <= 23; ++n)
            QCOMPARE(map.entry(n), taken.contains(n) ? QStringLiteral("file: the user's own") : QString());
    }
};

// The tests need an event loop for QProcess and the retrying checks but no display, so this main
// makes a QCoreApplication. The moc output is included below because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAdapterSim)
#include "tst_adaptersim.moc"
