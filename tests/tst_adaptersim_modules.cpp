// The simulator playing the AT module families, driven from the PC side of its pseudo-terminal: each
// family's replies and settings, and the quirks users meet (linvor's one-second window, HC-05's AT mode at
// 38400, speeds that wait for a restart, 3.0's quoted PIN); and the program's --module list.

#include "adaptersim.h"
#include "simside.h"

#include <QTest>

#include <thread>

// Drives the simulator as a PC program would: bytes go into its device path, and what comes back
// is compared with the exact reply. Most slots build a Bench, which plugs in one variant, opens
// the port at that variant's speed and sends commands with the right framing; they then also
// compare the simulator's record of commands taken and its settings. Slots ending in _data supply
// rows to the slot of the same name, which fetches the columns by name and type. The last two
// pairs start the simulator as a separate program and check its ports, output lines, errors and
// exit code.
Q_DECLARE_METATYPE(sim::Variant)
Q_DECLARE_METATYPE(sim::Fault)

using namespace simside;

namespace {

// True for the variants that tell a command's end by time rather than by CR LF. Callers must add
// nothing to a command for these: with a CR LF behind it, even AT goes unanswered. The HM-10 clone
// is not among them, since it waits for CR LF.
bool quietFramed(sim::Variant variant) {
    return variant == sim::Variant::Hc06Linvor || variant == sim::Variant::Hm10;
}

// The speed a fresh module of the variant answers at.
speed_t answeringSpeed(sim::Variant variant) {
    // Asks for the module family, not the variant, so that both HC-05 versions get 38400, the
    // speed of their AT mode. A PC side opened at the wrong speed would get no replies.
    return sim::moduleOf(variant) == sim::Module::Hc05 ? B38400 : B9600;
}

// A fresh module on the cable, the PC side at its speed, short windows for the modules without line ends.
struct Bench {
    // The port is opened in the initializer list, before the body plugs the module in. The PC side
    // therefore stays connected to the same path while the variant behind it changes.
    explicit Bench(sim::Variant variant, int windowMs = 300, int quietMs = 40)
        : variant(variant), pc(adapter.devicePath(), answeringSpeed(variant)) {
        adapter.plug(variant);
        // The first time is linvor's window, counted from a command's first byte; the second is
        // the silence that ends an HM-10 command. The short defaults keep the many exchanges
        // quick, and tests about timing pass their own.
        adapter.setQuietWindows(windowMs, quietMs);
    }

    // Sends a command with the module's framing (CR LF, or nothing in one write) and returns what came
    // back once the module has taken it and its reply is out.
    QByteArray send(const QByteArray &command) {
        // Counted before the write: a command taken quickly would otherwise already be in the
        // count, and the loop below would wait for one more that never comes.
        const qsizetype before = adapter.commands().size();
        // Command and line end go out in one write, so no pause can split them.
        if (!pc.write(command + (quietFramed(variant) ? "" : "\r\n")))
            return "(write failed)";
        QElapsedTimer timer;
        timer.start();
        // qWait keeps this thread's events running between looks at the count. The loop ends as
        // soon as the count grows, and at the latest after kTimeoutMs.
        while (adapter.commands().size() == before && timer.elapsed() < kTimeoutMs)
            QTest::qWait(5);
        // The markers in brackets match no expected reply. A command that was never taken thus
        // differs from one that was taken and met with silence, which returns an empty array.
        if (adapter.commands().size() == before)
            return "(not taken)";
        // Reading starts once the output has gone idle, so a short read is enough, and an empty
        // result means that the module kept silent.
        adapter.waitOutputIdle(kTimeoutMs);
        return pc.read(1, 60, 200);
    }

    // The order of these members matters. They are initialized as declared, and pc opens the path
    // that adapter provides, so adapter must come first. Destruction runs the other way and closes
    // the PC side before the simulator goes.
    sim::Variant variant;
    sim::AdapterSim adapter;
    PcSide pc;
};

} // namespace

// Each slot, and each row of a data-driven one, builds a simulator of its own, so no setting or
// fault carries over and the tests can run singly or in any order.
class TestAdapterSimModules : public QObject {
    Q_OBJECT

private slots:
    // Each family's answers to its commands, one exchange after the other on one module; then the setting
    // the last one left (keyword empty: none checked).
    void exchanges_data() {
        // A type can be a column only if Qt's meta-type system knows it, which is why Variant and
        // Fault are declared to it at the top.
        QTest::addColumn<sim::Variant>("variant");
        QTest::addColumn<QByteArrayList>("commands");
        QTest::addColumn<QByteArrayList>("replies");
        QTest::addColumn<QByteArray>("keyword");
        QTest::addColumn<QByteArray>("value");
        using V = sim::Variant;
        // Parameters with fixed types let the rows below pass lists in braces, which the <<
        // operator cannot take. Rows that check no setting leave out the last two arguments.
        const auto row = [](const char *name, V v, QByteArrayList commands, QByteArrayList replies,
                            QByteArray keyword = {}, QByteArray value = {}) {
            QTest::newRow(name) << v << commands << replies << keyword << value;
        };
        // HC-05 2.0
        row("hc05 at", V::Hc05V2, {"AT"}, {"OK\r\n"});
        row("hc05 version", V::Hc05V2, {"AT+VERSION?"}, {"+VERSION:2.0-20100601\r\nOK\r\n"});
        row("hc05 name", V::Hc05V2, {"AT+NAME?", "AT+NAME=Bench 7", "AT+NAME?"},
            {"+NAME:HC-05\r\nOK\r\n", "OK\r\n", "+NAME:Bench 7\r\nOK\r\n"}, "NAME", "Bench 7");
        // The refused name must not be stored, cut or whole: the name the module started with is
        // still there.
        row("hc05 name too long", V::Hc05V2, {"AT+NAME=" + QByteArray(33, 'x')}, {"ERROR:(1D)\r\n"}, "NAME",
            "HC-05");
        row("hc05 pin", V::Hc05V2, {"AT+PSWD?", "AT+PSWD=987654", "AT+PSWD?"},
            {"+PSWD:1234\r\nOK\r\n", "OK\r\n", "+PSWD:987654\r\nOK\r\n"}, "PIN", "987654");
        // The wire uses digits for the role while param gives letters: S for 0, M for 1 and L for
        // 2, as this row and the next two show.
        row("hc05 role", V::Hc05V2, {"AT+ROLE?", "AT+ROLE=1", "AT+ROLE?"},
            {"+ROLE:0\r\nOK\r\n", "OK\r\n", "+ROLE:1\r\nOK\r\n"}, "ROLE", "M");
        row("hc05 slave-loop", V::Hc05V2, {"AT+ROLE=2", "AT+ROLE?"}, {"OK\r\n", "+ROLE:2\r\nOK\r\n"}, "ROLE",
            "L");
        row("hc05 bad role", V::Hc05V2, {"AT+ROLE=5"}, {"ERROR:(1D)\r\n"}, "ROLE", "S");
        // The fields are speed, stop bits and parity. Parity 2 is even here, while 2 on an HM-10
        // is odd, so the digits cannot be shared between families.
        row("hc05 uart", V::Hc05V2, {"AT+UART?", "AT+UART=115200,1,2", "AT+UART?"},
            {"+UART:9600,0,0\r\nOK\r\n", "OK\r\n", "+UART:115200,1,2\r\nOK\r\n"}, "PARITY", "E");
        // One speed above and one below what the module offers. Both are refused and the old speed
        // stays.
        row("hc05 uart not offered", V::Hc05V2, {"AT+UART=1382400,0,0", "AT+UART=2400,0,0"},
            {"ERROR:(1D)\r\n", "ERROR:(1D)\r\n"}, "BAUD", "9600");
        // The address comes in three groups of hexadecimal digits, 98:D3:31:FD:5A:2C as
        // 98d3:31:fd5a2c. Trying to set it gets the same error as an unknown command, not the (1D)
        // of a bad value.
        row("hc05 address", V::Hc05V2, {"AT+ADDR?", "AT+ADDR=1"},
            {"+ADDR:98d3:31:fd5a2c\r\nOK\r\n", "ERROR:(0)\r\n"});
        // Commands are case-sensitive: a lower-case at is as unknown as AT+BOGUS.
        row("hc05 unknown", V::Hc05V2, {"AT+BOGUS", "at"}, {"ERROR:(0)\r\n", "ERROR:(0)\r\n"});
        // HC-05 3.0: the PIN in quotes only
        row("hc05 3.0 version", V::Hc05V3, {"AT+VERSION?"}, {"+VERSION:3.0-20170601\r\nOK\r\n"});
        // The command is PSWD but the answer says +PIN, with quotes. The quotes belong to the wire
        // only: the stored PIN is 4321 without them.
        row("hc05 3.0 pin", V::Hc05V3, {"AT+PSWD?", "AT+PSWD=\"4321\"", "AT+PSWD?"},
            {"+PIN:\"1234\"\r\nOK\r\n", "OK\r\n", "+PIN:\"4321\"\r\nOK\r\n"}, "PIN", "4321");
        row("hc05 3.0 unquoted pin", V::Hc05V3, {"AT+PSWD=4321", "AT+PSWD?"},
            {"ERROR:(1D)\r\n", "+PIN:\"1234\"\r\nOK\r\n"}, "PIN", "1234");
        // HC-06 with HC-05 syntax: no role
        row("hc06 3.0 version", V::Hc06Hc05Syntax, {"AT+VERSION?"}, {"+VERSION:3.0-20170609\r\nOK\r\n"});
        // An empty expected value is still checked, because the keyword is given: param must hold
        // no role at all for a module that has none.
        row("hc06 3.0 no role", V::Hc06Hc05Syntax, {"AT+ROLE?", "AT+ROLE=1"},
            {"ERROR:(0)\r\n", "ERROR:(0)\r\n"}, "ROLE", "");
        // The quotes alone are not enough: five digits are refused as a bad value and four are
        // taken.
        row("hc06 3.0 pin", V::Hc06Hc05Syntax, {"AT+PSWD=\"12345\"", "AT+PSWD=\"4321\""},
            {"ERROR:(1D)\r\n", "OK\r\n"}, "PIN", "4321");
        row("hc06 3.0 name", V::Hc06Hc05Syntax, {"AT+NAME=" + QByteArray(21, 'n'), "AT+NAME?"},
            {"ERROR:(1D)\r\n", "+NAME:HC-06\r\nOK\r\n"});
        row("hc06 3.0 address", V::Hc06Hc05Syntax, {"AT+ADDR?"}, {"+ADDR:98d3:71:f50c44\r\nOK\r\n"});
        // HC-06 linvor: no line ends, no queries
        row("linvor at", V::Hc06Linvor, {"AT"}, {"OK"});
        row("linvor version", V::Hc06Linvor, {"AT+VERSION"}, {"OKlinvorV1.8"});
        row("linvor name", V::Hc06Linvor, {"AT+NAMEBench 7"}, {"OKsetname"}, "NAME", "Bench 7");
        // linvor has no error reply. A name of 21 characters is met with silence, and only the
        // setting shows that it was not taken.
        row("linvor name too long", V::Hc06Linvor, {"AT+NAME" + QByteArray(21, 'n')}, {""}, "NAME", "linvor");
        // The second PIN has five digits and is ignored without a word, so the PIN from the first
        // command must survive it.
        row("linvor pin", V::Hc06Linvor, {"AT+PIN4321", "AT+PIN12345"}, {"OKsetPIN", ""}, "PIN", "4321");
        // Ends on odd parity after passing through none, so that the value checked last can only
        // come from the final command.
        row("linvor parity", V::Hc06Linvor, {"AT+PE", "AT+PO", "AT+PN", "AT+PO"},
            {"OK EVEN", "OK ODD", "OK None", "OK ODD"}, "PARITY", "O");
        // Without a value these commands are neither queries nor settings to linvor. They are
        // taken and go unanswered.
        row("linvor no queries", V::Hc06Linvor, {"AT+PIN", "AT+BAUD", "AT+ROLE?"}, {"", "", ""});
        // send adds nothing for linvor, so these line ends are part of the command itself. They
        // spoil it as a whole: the name is not set to cab, nor to cab with a line end behind it.
        row("linvor cr lf silences", V::Hc06Linvor, {"AT\r\n", "AT+NAMEcab\r\n"}, {"", ""}, "NAME", "linvor");
        // JDY-31: one line per reply
        row("jdy31 at", V::Jdy31, {"AT"}, {"+OK\r\n"});
        row("jdy31 version", V::Jdy31, {"AT+VERSION"}, {"+VERSION=JDY-31-V1.2\r\n"});
        // The same command asks when bare and sets when text follows it directly, without an
        // equals sign.
        row("jdy31 name", V::Jdy31, {"AT+NAME", "AT+NAMECab 3", "AT+NAME"},
            {"+NAME=JDY-31-SPP\r\n", "+OK\r\n", "+NAME=Cab 3\r\n"}, "NAME", "Cab 3");
        row("jdy31 name too long", V::Jdy31, {"AT+NAME" + QByteArray(19, 'n')}, {"+ERR\r\n"}, "NAME",
            "JDY-31-SPP");
        // The PIN is text, not a number: 0007 must come back with its zeros. The two digits at the
        // end are refused and leave it alone.
        row("jdy31 pin", V::Jdy31, {"AT+PIN", "AT+PIN0007", "AT+PIN", "AT+PIN12"},
            {"+PIN=1234\r\n", "+OK\r\n", "+PIN=0007\r\n", "+ERR\r\n"}, "PIN", "0007");
        // The digit is a code for the speed, 4 for the 9600 bit/s a fresh JDY-31 runs at. 3 stands
        // for no speed it offers.
        row("jdy31 baud", V::Jdy31, {"AT+BAUD", "AT+BAUD3"}, {"+BAUD=4\r\n", "+ERR\r\n"});
        row("jdy31 address", V::Jdy31, {"AT+LADDR"}, {"+LADDR=3C:A5:51:12:34:56\r\n"});
        row("jdy31 no role", V::Jdy31, {"AT+ROLE", "AT+ROLE1", "AT+ROLE?"},
            {"+ERR\r\n", "+ERR\r\n", "+ERR\r\n"}, "ROLE", "");
        // HM-10 HMSoft: no line ends
        row("hm10 at", V::Hm10, {"AT"}, {"OK"});
        row("hm10 version", V::Hm10, {"AT+VERR?"}, {"HMSoft V540"});
        row("hm10 name", V::Hm10, {"AT+NAME?", "AT+NAMECab-12", "AT+NAME?"},
            {"OK+NAME:HMSoft", "OK+Set:Cab-12", "OK+NAME:Cab-12"}, "NAME", "Cab-12");
        row("hm10 pin", V::Hm10, {"AT+PASS?", "AT+PASS123456", "AT+PASS?"},
            {"OK+Get:000000", "OK+Set:123456", "OK+Get:123456"}, "PIN", "123456");
        // Too short, too long, and six characters with a letter among them: each is ignored
        // silently, and the PIN keeps its six zeros.
        row("hm10 pin not six digits", V::Hm10, {"AT+PASS1234", "AT+PASS1234567", "AT+PASS12345x"},
            {"", "", ""}, "PIN", "000000");
        row("hm10 role", V::Hm10, {"AT+ROLE?", "AT+ROLE1", "AT+ROLE?"}, {"OK+Get:0", "OK+Set:1", "OK+Get:1"},
            "ROLE", "M");
        row("hm10 parity", V::Hm10, {"AT+PARI?", "AT+PARI2", "AT+PARI?"},
            {"OK+Get:0", "OK+Set:2", "OK+Get:2"}, "PARITY", "O");
        // The digit is a code: 0 stands for one stop bit and 1 for two, so the setting reads 2
        // after AT+STOP1.
        row("hm10 stop", V::Hm10, {"AT+STOP?", "AT+STOP1", "AT+STOP?"}, {"OK+Get:0", "OK+Set:1", "OK+Get:1"},
            "STOP", "2");
        // On an HM-10, 0 stands for 9600 and 4 for 115200, whereas 4 is 9600 on the JDY-31 and the
        // clone. The new speed waits for a restart, so the query after it is still heard at the
        // old one.
        row("hm10 baud", V::Hm10, {"AT+BAUD?", "AT+BAUD4", "AT+BAUD?"}, {"OK+Get:0", "OK+Set:4", "OK+Get:4"},
            "BAUD", "115200");
        row("hm10 address", V::Hm10, {"AT+ADDR?"}, {"OK+ADDR:20C38FF61DA1"});
        // An unknown command is met with silence, and a CR LF turns even AT into one.
        row("hm10 unknown", V::Hm10, {"AT+BOGUS", "AT\r\n"}, {"", ""});
        // HM-10 clone: line-ended, a value line then OK
        row("clone at", V::Hm10Clone, {"AT"}, {"OK\r\n"});
        row("clone version", V::Hm10Clone, {"AT+VERSION"}, {"+VERSION=MLT-BT05-V4.1\r\nOK\r\n"});
        // The clone answers a new value just as it answers a query, with the value line and then
        // OK, so the reply alone does not tell the two apart.
        row("clone name", V::Hm10Clone, {"AT+NAME", "AT+NAMECab-12", "AT+NAME"},
            {"+NAME=MLT-BT05\r\nOK\r\n", "+NAME=Cab-12\r\nOK\r\n", "+NAME=Cab-12\r\nOK\r\n"}, "NAME",
            "Cab-12");
        row("clone pin", V::Hm10Clone, {"AT+PIN", "AT+PIN654321", "AT+PIN1234"},
            {"+PIN=123456\r\nOK\r\n", "+PIN=654321\r\nOK\r\n", "ERROR\r\n"}, "PIN", "654321");
        row("clone role", V::Hm10Clone, {"AT+ROLE", "AT+ROLE1", "AT+ROLE"},
            {"+ROLE=0\r\nOK\r\n", "+ROLE=1\r\nOK\r\n", "+ROLE=1\r\nOK\r\n"}, "ROLE", "M");
        row("clone baud", V::Hm10Clone, {"AT+BAUD", "AT+BAUD6", "AT+BAUD"},
            {"+BAUD=4\r\nOK\r\n", "+BAUD=6\r\nOK\r\n", "+BAUD=6\r\nOK\r\n"}, "BAUD", "38400");
        row("clone address", V::Hm10Clone, {"AT+LADDR"}, {"+LADDR=20:C3:8F:F6:1D:A1\r\nOK\r\n"});
        // The clone has no parity command, and unlike the HM-10 it answers what it does not know
        // with ERROR.
        row("clone unknown", V::Hm10Clone, {"AT+BOGUS", "AT+PARI?"}, {"ERROR\r\n", "ERROR\r\n"});
    }
    void exchanges() {
        QFETCH(sim::Variant, variant);
        QFETCH(QByteArrayList, commands);
        QFETCH(QByteArrayList, replies);
        QFETCH(QByteArray, keyword);
        QFETCH(QByteArray, value);
        Bench bench(variant);
        QVERIFY(bench.pc.isOpen());
        QCOMPARE(bench.adapter.variant(), variant);
        // Modules do not repeat what they receive, so the replies compared below begin with the
        // module's own words.
        QVERIFY(!bench.adapter.echo());
        // send waits for each reply before the next command goes out. That keeps the exchanges
        // apart, and commands without a line end from running together.
        for (qsizetype i = 0; i < commands.size(); ++i)
            QCOMPARE(bench.send(commands[i]), replies[i]);
        QCOMPARE(bench.adapter.commands(), commands); // as received, without CR LF where that ends them
        // The keyword decides whether a setting is checked, not the value, since an empty value is
        // itself an expectation in the rows without a role.
        if (!keyword.isEmpty())
            QCOMPARE(bench.adapter.param(keyword), value);
    }

    // linvor takes what arrived within a second of a command's first byte: a name paced one character per
    // 50 ms is cut there and set as far as it came; the rest is a command of its own that gets no answer.
    void linvorCutsPacedCommand() {
        // The window has linvor's real length here. The quiet gap of 100 ms is longer than the 50
        // ms between characters, so it is the window and not a pause that cuts the name.
        Bench bench(sim::Variant::Hc06Linvor, 1000, 100);
        const QByteArray command = "AT+NAMEabcdefghijklmnopqrstuvw"; // 30 characters: 1.5 s at 50 ms each
        for (const char c : command) {
            QVERIFY(bench.pc.write(QByteArray(1, c)));
            // The sleep lasts at least 50 ms, so the 30 characters overrun the one-second window
            // on a slow machine too. About 20 fit in: the seven of AT+NAME and some 13 of the
            // name.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The rest takes about half a second and so fits into one further window, which makes two
        // commands in all. The second is recorded only once its own window is over, hence the
        // waiting compare.
        QTRY_COMPARE_WITH_TIMEOUT(bench.adapter.commands().size(), 2, kTimeoutMs);
        const QByteArrayList taken = bench.adapter.commands();
        // Joined again, the pieces give the whole command: the cut loses no character and repeats
        // none. Where exactly it falls depends on timing and is not checked.
        QCOMPARE(taken[0] + taken[1], command);
        // Seven is the length of AT+NAME. The first piece must hold at least one character of the
        // name, or there would be nothing to set.
        QVERIFY2(taken[0].size() > 7, taken[0].constData());
        QVERIFY(bench.adapter.waitOutputIdle(kTimeoutMs));
        // Exactly one reply: the second piece is unknown to linvor and adds nothing.
        QCOMPARE(bench.pc.read(1, 60, 200), QByteArray("OKsetname"));
        QCOMPARE(bench.adapter.param("NAME"), taken[0].mid(7));
    }

    // HM-10: a pause longer than its quiet gap ends the command, so a paced command falls into pieces it
    // does not know.
    void hm10QuietGapEndsCommand() {
        Bench bench(sim::Variant::Hm10, 1000, 40);
        QVERIFY(bench.pc.write("AT+NA"));
        // Waiting until the first piece has been taken makes sure that the next write starts a new
        // command instead of completing this one.
        QTRY_COMPARE_WITH_TIMEOUT(bench.adapter.commands(), QByteArrayList{"AT+NA"}, kTimeoutMs);
        // The two pieces would have made AT+NAME? together, but neither means anything alone. The
        // full command that follows shows that no remains are left to spoil it.
        QCOMPARE(bench.send("ME?"), QByteArray());
        QCOMPARE(bench.send("AT+NAME?"), QByteArray("OK+NAME:HMSoft"));
        QCOMPARE(bench.adapter.commands(), (QByteArrayList{"AT+NA", "ME?", "AT+NAME?"}));
    }

    // Line-ended modules take a command at CR LF only: a CR or an LF alone leaves it unfinished.
    void lineEndOnlyCrLf_data() {
        QTest::addColumn<sim::Variant>("variant");
        QTest::addColumn<QByteArrayList>("writes");
        QTest::addColumn<QByteArrayList>("replies"); // what follows each write
        QTest::addColumn<QByteArrayList>("commands");
        // The CR and the LF may come in separate writes: the CR gets no reply, and the LF then
        // completes the command.
        QTest::newRow("hc05 cr then lf") << sim::Variant::Hc05V2 << QByteArrayList{"AT\r", "\n"}
                                         << QByteArrayList{"", "OK\r\n"} << QByteArrayList{"AT"};
        // In the wrong order the two bytes end nothing and stay in the unfinished command. The
        // next write then completes AT, LF, CR, AT as one unknown command, hence the error.
        QTest::newRow("hc05 lf cr") << sim::Variant::Hc05V2 << QByteArrayList{"AT\n\r", "AT\r\n"}
                                    << QByteArrayList{"", "ERROR:(0)\r\n"} << QByteArrayList{"AT\n\rAT"};
        QTest::newRow("jdy31 unended at, then a line end")
            << sim::Variant::Jdy31 << QByteArrayList{"AT", "\r\n", "AT\r\n"}
            << QByteArrayList{"", "+OK\r\n", "+OK\r\n"} << QByteArrayList{"AT", "AT"};
        // An empty line is dropped: it gets neither a reply nor an ERROR and is not recorded as a
        // command.
        QTest::newRow("clone empty line") << sim::Variant::Hm10Clone << QByteArrayList{"\r\n", "AT\r\n"}
                                          << QByteArrayList{"", "OK\r\n"} << QByteArrayList{"AT"};
    }
    void lineEndOnlyCrLf() {
        QFETCH(sim::Variant, variant);
        QFETCH(QByteArrayList, writes);
        QFETCH(QByteArrayList, replies);
        QFETCH(QByteArrayList, commands);
        Bench bench(variant);
        for (qsizetype i = 0; i < writes.size(); ++i) {
            // Written directly, since send would add a CR LF and then wait for a command that some
            // of these writes do not complete.
            QVERIFY(bench.pc.write(writes[i]));
            // Where no reply is due, the read still asks for one byte, so that it listens for 300
            // ms instead of returning at once with nothing.
            QCOMPARE(bench.pc.read(qMax<qsizetype>(1, replies[i].size()), 60,
                                   replies[i].isEmpty() ? 300 : kTimeoutMs),
                     replies[i]);
        }
        QCOMPARE(bench.adapter.commands(), commands);
    }

    // An HC-05 in AT mode hears only 38400 bit/s; its UART setting is for data mode and changes nothing
    // there.
    void hc05AtModeSpeed() {
        Bench bench(sim::Variant::Hc05V2);
        QCOMPARE(bench.adapter.speed(), 38400);
        QVERIFY(bench.pc.setSpeed(B9600));
        // The simulator records the command although the module does not answer it. So send
        // returns an empty array here and not its marker, and the command counts in the list
        // checked at the end.
        QCOMPARE(bench.send("AT"), QByteArray());
        QVERIFY(bench.pc.setSpeed(B38400));
        QCOMPARE(bench.send("AT"), QByteArray("OK\r\n"));
        QCOMPARE(bench.send("AT+UART=115200,0,0"), QByteArray("OK\r\n"));
        // Still heard at 38400 although the UART setting is now 115200: the two speeds are
        // separate.
        QCOMPARE(bench.send("AT"), QByteArray("OK\r\n"));
        // KEY is still high, so the module comes back in AT mode at 38400 and not at its new UART
        // speed. The setting itself survives the loss of power.
        bench.adapter.powerCycle();
        QCOMPARE(bench.send("AT+UART?"), QByteArray("+UART:115200,0,0\r\nOK\r\n"));
        QCOMPARE(bench.adapter.speed(), 38400);
        QCOMPARE(bench.adapter.param("BAUD"), QByteArray("115200"));
        QCOMPARE(bench.adapter.commands(),
                 (QByteArrayList{"AT", "AT", "AT+UART=115200,0,0", "AT", "AT+UART?"}));
    }

    // With KEY low at power-up an HC-05 is in data mode at its UART speed: no AT command, at any speed.
    void hc05KeyLow() {
        Bench bench(sim::Variant::Hc05V3);
        bench.adapter.setKeyPin(false);
        QCOMPARE(bench.send("AT"), QByteArray("OK\r\n")); // read at the next power-up only
        bench.adapter.powerCycle();
        // Data mode runs at the UART speed, which is 9600 on a fresh module.
        QCOMPARE(bench.adapter.speed(), 9600);
        for (const speed_t code : {B38400, B9600}) {
            QVERIFY(bench.pc.setSpeed(code));
            // Written directly: in data mode the bytes are not taken as a command, so send would
            // wait for its full timeout and return its marker.
            QVERIFY(bench.pc.write("AT\r\n"));
            QCOMPARE(bench.pc.read(1, 0, 300), QByteArray());
        }
        bench.adapter.setKeyPin(true);
        bench.adapter.powerCycle();
        QVERIFY(bench.pc.setSpeed(B38400));
        QCOMPARE(bench.send("AT"), QByteArray("OK\r\n"));
        // Only the first and the last AT are here. The two sent in data mode were never commands.
        QCOMPARE(bench.adapter.commands(), (QByteArrayList{"AT", "AT"}));
    }

    // A new speed: linvor and the HC-06 with HC-05 syntax right after the reply; HM-10, its clone and the
    // JDY-31 only after a restart (a power cycle, or AT+RESET after its reply), answering at the old speed
    // until then.
    void speedChange_data() {
        QTest::addColumn<sim::Variant>("variant");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("baud");
        // The termios constant for the PC side. It need not equal the number of bit/s, so the baud
        // column gives that separately. The casts in the rows make each value match this column's
        // type.
        QTest::addColumn<speed_t>("code");
        QTest::addColumn<QByteArray>("restart"); // empty: at once; "power": powerCycle(); else this command
        QTest::addColumn<QByteArray>("restartReply");
        QTest::newRow("linvor") << sim::Variant::Hc06Linvor << QByteArray("AT+BAUD8")
                                << QByteArray("OK115200") << 115200 << speed_t(B115200) << QByteArray()
                                << QByteArray();
        QTest::newRow("hc06 3.0") << sim::Variant::Hc06Hc05Syntax << QByteArray("AT+UART=57600,0,0")
                                  << QByteArray("OK\r\n") << 57600 << speed_t(B57600) << QByteArray()
                                  << QByteArray();
        QTest::newRow("hm10 power") << sim::Variant::Hm10 << QByteArray("AT+BAUD4") << QByteArray("OK+Set:4")
                                    << 115200 << speed_t(B115200) << QByteArray("power") << QByteArray();
        QTest::newRow("hm10 reset") << sim::Variant::Hm10 << QByteArray("AT+BAUD2") << QByteArray("OK+Set:2")
                                    << 38400 << speed_t(B38400) << QByteArray("AT+RESET")
                                    << QByteArray("OK+RESET");
        QTest::newRow("jdy31 reset") << sim::Variant::Jdy31 << QByteArray("AT+BAUD7") << QByteArray("+OK\r\n")
                                     << 57600 << speed_t(B57600) << QByteArray("AT+RESET")
                                     << QByteArray("+OK\r\n");
        QTest::newRow("clone reset") << sim::Variant::Hm10Clone << QByteArray("AT+BAUD8")
                                     << QByteArray("+BAUD=8\r\nOK\r\n") << 115200 << speed_t(B115200)
                                     << QByteArray("AT+RESET") << QByteArray("+RESET\r\nOK\r\n");
    }
    // Follows one change through three states: the setting stored, the old speed still in force
    // where a restart is needed, and the new speed alone after that.
    void speedChange() {
        QFETCH(sim::Variant, variant);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QFETCH(int, baud);
        QFETCH(speed_t, code);
        QFETCH(QByteArray, restart);
        QFETCH(QByteArray, restartReply);
        Bench bench(variant);
        // The families word their answer to AT differently, so the module's own first answer
        // serves as the measure later on.
        const QByteArray ok = bench.send("AT");
        QCOMPARE(bench.send(command), reply);
        QCOMPARE(bench.adapter.param("BAUD"), QByteArray::number(baud));
        if (!restart.isEmpty()) {
            // The setting already holds the new speed while the module still runs at the old one.
            // A test of param alone would miss the difference.
            QCOMPARE(bench.adapter.speed(), 9600);
            QCOMPARE(bench.send("AT"), ok); // still at the old speed
            if (restart == "power")
                bench.adapter.powerCycle();
            else
                QCOMPARE(bench.send(restart), restartReply);
        }
        // The reply has to leave at the old speed before the new one applies, so the change may
        // come slightly after the reply has been read.
        QTRY_COMPARE_WITH_TIMEOUT(bench.adapter.speed(), baud, kTimeoutMs);
        QCOMPARE(bench.send("AT"), QByteArray()); // deaf at the old speed
        QVERIFY(bench.pc.setSpeed(code));
        QCOMPARE(bench.send("AT"), ok);
    }

    // The faults bend a module's replies as they do the adapter's, in the module's own words.
    void faults_data() {
        QTest::addColumn<sim::Variant>("variant");
        QTest::addColumn<sim::Fault>("fault");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("hc05 error") << sim::Variant::Hc05V2 << sim::Fault::Error << QByteArray("AT+NAME?")
                                    << QByteArray("ERROR:(0)\r\n");
        QTest::newRow("jdy31 error") << sim::Variant::Jdy31 << sim::Fault::Error << QByteArray("AT+NAME")
                                     << QByteArray("+ERR\r\n");
        // The HM-10's error has no line end, as with its other replies.
        QTest::newRow("hm10 error") << sim::Variant::Hm10 << sim::Fault::Error << QByteArray("AT+NAME?")
                                    << QByteArray("ERROR");
        QTest::newRow("hm10 silent") << sim::Variant::Hm10 << sim::Fault::Silent << QByteArray("AT+NAME?")
                                     << QByteArray();
        QTest::newRow("clone silent set")
            << sim::Variant::Hm10Clone << sim::Fault::Silent << QByteArray("AT+NAMEgone") << QByteArray();
        QTest::newRow("linvor late") << sim::Variant::Hc06Linvor << sim::Fault::Late << QByteArray("AT+NAMEx")
                                     << QByteArray("OKsetname");
        QTest::newRow("hc05 split") << sim::Variant::Hc05V3 << sim::Fault::SplitBytes
                                    << QByteArray("AT+NAME?") << QByteArray("+NAME:HC-05\r\nOK\r\n");
        // The length is given because the first byte is zero and would otherwise end the text at
        // once. It counts 3 stray bytes, 14 of +NAME=MLT-BT05, 2 more stray bytes, and 6 for the
        // line end and the OK line: 25.
        QTest::newRow("clone garbage")
            << sim::Variant::Hm10Clone << sim::Fault::Garbage << QByteArray("AT+NAME")
            << QByteArray("\x00\x01\x80+NAME=MLT-BT05\xff\x1f\r\nOK\r\n", 25);
    }
    void faults() {
        QFETCH(sim::Variant, variant);
        QFETCH(sim::Fault, fault);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        Bench bench(variant);
        // The delay must stay well below the timeout for a reply, so that the late one still
        // arrives whole.
        bench.adapter.setLateMs(150);
        const QByteArray name = bench.adapter.param("NAME");
        // The fault is tied to the NAME keyword, so the AT at the end of the test is answered
        // normally.
        bench.adapter.setFault(fault, "NAME");
        QVERIFY(bench.pc.write(command + (quietFramed(variant) ? "" : "\r\n")));
        // Asks for the full length of the reply, so that one arriving in single bytes is collected
        // whole. For silence it listens for 600 ms, longer than the 150 ms of a late reply, which
        // would therefore be caught.
        QCOMPARE(bench.pc.read(qMax<qsizetype>(1, reply.size()), 60, reply.isEmpty() ? 600 : kTimeoutMs),
                 reply);
        if (fault == sim::Fault::Silent || fault == sim::Fault::Error)
            QCOMPARE(bench.adapter.param("NAME"), name); // refused or never heard: nothing changes
        // The module must work on as usual afterwards, with nothing left over from the bent reply
        // in front of this one.
        QCOMPARE(bench.send("AT"), quietFramed(variant)             ? QByteArray("OK")
                                   : variant == sim::Variant::Jdy31 ? QByteArray("+OK\r\n")
                                                                    : QByteArray("OK\r\n"));
    }

    // The line drops in the middle of a reply: the PC sees the first four of the nine bytes of
    // OKsetname and then the hang-up, so a reader must cope with both a partial reply and a closed
    // port.
    void hangUp() {
        Bench bench(sim::Variant::Hc06Linvor);
        bench.adapter.setFault(sim::Fault::HangUp, "NAME");
        QVERIFY(bench.pc.write("AT+NAMEx"));
        QByteArray before;
        QVERIFY(bench.pc.seesHangUp(&before));
        QCOMPARE(before, QByteArray("OKse"));
    }

    // An HM-10 in the central role links to its last peripheral at its restart: AT commands then go over
    // the air until the link drops.
    void hm10CentralLinksAtRestart() {
        Bench bench(sim::Variant::Hm10);
        QCOMPARE(bench.send("AT+ROLE1"), QByteArray("OK+Set:1"));
        // The new role alone links nothing: the module stays in command mode until it restarts.
        QVERIFY(!bench.adapter.dataMode());
        bench.adapter.powerCycle();
        QVERIFY(bench.adapter.dataMode());
        // Written directly, because a linked module passes the bytes on and records no command,
        // which is what send would wait for.
        QVERIFY(bench.pc.write("AT"));
        QTRY_COMPARE_WITH_TIMEOUT(bench.adapter.overTheAir(), QByteArray("AT"), kTimeoutMs);
        QCOMPARE(bench.pc.read(1, 0, 300), QByteArray());
        bench.adapter.remoteDisconnect();
        QCOMPARE(bench.send("AT"), QByteArray("OK"));
        // The AT that went over the air is missing here. The one listed was sent after the link
        // had dropped.
        QCOMPARE(bench.adapter.commands(), (QByteArrayList{"AT+ROLE1", "AT"}));
    }

    // A module plugged in place of another, or of the adapter, starts fresh; plugging the adapter again
    // brings back its own protocol.
    void plugKinds() {
        sim::AdapterSim adapter;
        QCOMPARE(adapter.module(), sim::Module::Rs232);
        // An address and a speed given with plug take the place of the module's own.
        adapter.plug(sim::Variant::Jdy31, "3C:A5:51:00:00:07", 19200);
        QCOMPARE(adapter.module(), sim::Module::Jdy31);
        QCOMPARE(adapter.speed(), 19200);
        QCOMPARE(adapter.param("ADDRESS"), QByteArray("3C:A5:51:00:00:07"));
        // This one port stays open while the JDY-31 makes way for the adapter, so a swap must not
        // disturb the path.
        PcSide pc(adapter.devicePath());
        QVERIFY(pc.write("AT+LADDR\r\n"));
        QCOMPARE(pc.read(26), QByteArray("+LADDR=3C:A5:51:00:00:07\r\n"));
        adapter.plug("00:12:6F:00:AB:05");
        QCOMPARE(adapter.variant(), sim::Variant::Rs232);
        QVERIFY(pc.write("ADDRESS=?\n\r"));
        // The adapter echoes what it receives, so the command stands in front of the answer,
        // unlike with the modules.
        QCOMPARE(pc.read(31), QByteArray("ADDRESS=?\n\r\n00:12:6F:00:AB:05\r\nOK\r\n\r"));
    }

    // The program: --module takes a list, repeated as far as --count; each cable has its module, at its
    // speed, with an address counting up from the module's own; its first lines say what is where.
    void programModules_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QByteArrayList>("probes"); // sent to each, with its framing
        QTest::addColumn<QByteArrayList>("replies");
        // The address grows with the position of the cable, counted from zero. The JDY-31 is
        // third, so its last byte goes from 56 to 58; the HM-10 is fourth and goes from A1 to A4.
        QTest::newRow("one of each")
            << QStringList{"--module", "hc05,hc06,jdy31,hm10", "--count", "4"}
            << QStringList{"at 38400 bit/s, HC-05 2.0 in AT mode", "at 9600 bit/s, HC-06 linvorV1.8",
                           "at 9600 bit/s, JDY-31 JDY-31-V1.2", "at 9600 bit/s, HM-10 HMSoft V540"}
            << QByteArrayList{"AT+ADDR?\r\n", "AT+VERSION", "AT+LADDR\r\n", "AT+ADDR?"}
            << QByteArrayList{"+ADDR:98d3:31:fd5a2c\r\nOK\r\n", "OKlinvorV1.8",
                              "+LADDR=3C:A5:51:12:34:58\r\n", "OK+ADDR:20C38FF61DA4"};
        // Three cables from a list of two: the third takes the first entry again, with its address
        // raised by two, from 2c to 2e.
        QTest::newRow("list repeats")
            << QStringList{"--module", "hc05-3.0,hm10-clone", "--count", "3"}
            << QStringList{"at 38400 bit/s, HC-05 3.0 in AT mode", "at 9600 bit/s, HM-10 clone MLT-BT05-V4.1",
                           "at 38400 bit/s, HC-05 3.0 in AT mode"}
            << QByteArrayList{"AT+ADDR?\r\n", "AT+LADDR\r\n", "AT+ADDR?\r\n"}
            << QByteArrayList{"+ADDR:98d3:31:fd5a2c\r\nOK\r\n", "+LADDR=20:C3:8F:F6:1D:A2\r\nOK\r\n",
                              "+ADDR:98d3:31:fd5a2e\r\nOK\r\n"};
        // Counting up carries into the next byte: after 00:FF comes 01:00. The HC-05 form of an
        // address drops leading zeros, so 98:D3:00:00:00:FF reads 98d3:0:ff.
        QTest::newRow("speed and address given")
            << QStringList{"--module", "hc06-3.0,rs232", "--count",   "2",
                           "--speed",  "19200",          "--address", "98:D3:00:00:00:FF"}
            << QStringList{"at 19200 bit/s, HC-06 3.0-20170609", "at 19200 bit/s"}
            << QByteArrayList{"AT+ADDR?\r\n", "ADDRESS=?\n\r"}
            << QByteArrayList{"+ADDR:98d3:0:ff\r\nOK\r\n", "ADDRESS=?\n\r\n98:D3:00:00:01:00\r\nOK\r\n\r"};
    }
    void programModules() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, told);
        QFETCH(QByteArrayList, probes);
        QFETCH(QByteArrayList, replies);
        PortMap map;
        SimProgram program(args + QStringList{"--port-map", map.path()});
        const QList<QPair<int, QString>> ports = program.ports(int(told.size()), told);
        QCOMPARE(ports.size(), told.size());
        for (qsizetype i = 0; i < ports.size(); ++i) {
            // The expected line also supplies the speed at which to open the port, so a row cannot
            // announce one speed and probe at another.
            const QRegularExpressionMatch speed = QRegularExpression("^at (\\d+) ").match(told[i]);
            PcSide pc(ports[i].second, speed.captured(1) == "38400"   ? B38400
                                       : speed.captured(1) == "19200" ? B19200
                                                                      : B9600);
            QVERIFY(pc.write(probes[i]));
            QCOMPARE(pc.read(replies[i].size(), 150), replies[i]);
        }
        QVERIFY(program.command("COM" + QByteArray::number(ports[0].first) + " state"));
        const QString module = program.lineStartingWith("module ");
        // Seven is the length of the word module and its space. What follows must be the same name
        // that the first line gave after its comma.
        QVERIFY2(!module.isEmpty() && told[0].contains(", " + module.mid(7)), qPrintable(module));
        QVERIFY(program.command("power"));
        // The second word of the expected line is the speed, 38400 in the first row. After a power
        // cycle the first cable must be back at it.
        QVERIFY(program.lineStartingWith("power cycled: speed ").endsWith(told[0].section(' ', 1, 1)));
    }

    // Bad arguments must end the program with an error that names the culprit, instead of starting
    // it with only some of its cables.
    void programRejectsModules_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("told");
        QTest::newRow("unknown") << QStringList{"--module", "hc05,hc07"} << "unknown module 'hc07'";
        // A comma at the end leaves an empty name, which is reported and not skipped.
        QTest::newRow("empty item") << QStringList{"--module", "hc05,"} << "unknown module ''";
        QTest::newRow("speed not offered") << QStringList{"--module", "jdy31", "--speed", "1200"}
                                           << "JDY-31 JDY-31-V1.2 cannot be set to 1200 bit/s";
        // The speed has to suit each module in use, not just the first: the one named here is
        // second in the list.
        QTest::newRow("speed of a later one")
            << QStringList{"--module", "hc06,hm10-clone", "--count", "2", "--speed", "230400"}
            << "HM-10 clone MLT-BT05-V4.1 cannot be set to 230400 bit/s";
    }
    void programRejectsModules() {
        QFETCH(QStringList, args);
        QFETCH(QString, told);
        PortMap map;
        SimProgram program(args + QStringList{"--port-map", map.path()});
        // The program has to end by itself. One that started serving ports despite the bad
        // arguments would run into this timeout.
        QVERIFY(program.process.waitForFinished(kTimeoutMs));
        QCOMPARE(program.process.exitCode(), 2);
        const QString error = QString::fromLocal8Bit(program.process.readAllStandardError());
        QVERIFY2(error.startsWith("quillor-adapter-sim: ") && error.contains(told), qPrintable(error));
    }
};

// Sets up an application object without a GUI, enough for the event loop and the child processes
// used here. The moc file is included below because the class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(TestAdapterSimModules)
#include "tst_adaptersim_modules.moc"
