// How each module family's firmware is spoken: commands as they go onto the line, replies as they come back,
// what a module can't take, and how detection tells the families apart without changing anything.

#include "dialect.h"
#include "module.h"

#include "controlvalues.h"

#include <QTest>

Q_DECLARE_METATYPE(Firmware)
Q_DECLARE_METATYPE(Module)
Q_DECLARE_METATYPE(Key)
Q_DECLARE_METATYPE(Completion)

namespace {

// Positions in Quillor's lists.
constexpr int kMaster = 0;
constexpr int kSlave = 1;
constexpr int kNone = 0;
constexpr int kOdd = 1;
constexpr int kEven = 2;

ControlValue speed(int bitsPerSecond) {
    for (size_t i = 0; i < kSpeedRates.size(); ++i) {
        if (QByteArray(kSpeedRates[i]).toInt() == bitsPerSecond)
            return position(static_cast<int>(i));
    }
    return position(-1);
}

// The serial settings as read from a module at its defaults: 9600 bit/s, one stop bit, no parity.
ParamValues asRead() {
    ParamValues all;
    all.set(Key::Baud, speed(9600));
    all.set(Key::Stop, position(0));
    all.set(Key::Parity, position(kNone));
    return all;
}

} // namespace

class TestDialect : public QObject {
    Q_OBJECT

private slots:
    void modules();

    void query_data();
    void query();
    void notReadable_data();
    void notReadable();

    void set_data();
    void set();
    void uartCarriesTheOthers();

    void parse_data();
    void parse();
    void accepted_data();
    void accepted();
    void refusal_data();
    void refusal();
    void consequence_data();
    void consequence();
    void serialLine_data();
    void serialLine();

    void version_data();
    void version();
    void versionQueries_data();
    void versionQueries();

    void detection_data();
    void detection();
    void detectionSpeeds();
    void escapedBytes();
};

void TestDialect::modules() {
    QCOMPARE(moduleIds(), QStringList({"rs232", "hc05", "hc06", "jdy31", "hm10"}));
    for (const QString &id : moduleIds()) {
        const std::optional<Module> m = moduleFromId(id);
        QVERIFY(m);
        QCOMPARE(moduleId(*m), id);
        QCOMPARE(defaultDialect(*m).module, *m);
    }
    QCOMPARE(moduleTitle(Module::Rs232), QStringLiteral("RS-232 adapter"));
    QCOMPARE(moduleTitle(Module::Jdy31), QStringLiteral("JDY-31"));
    QVERIFY(!moduleFromId(u"HC05"));
    QVERIFY(!moduleFromId(u""));
}

void TestDialect::query_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<Key>("key");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Completion>("completion");

    QTest::newRow("rs232 name") << Firmware::Rs232 << Key::Name << QByteArray("NAME=?\n\r")
                                << Completion::OkLine;
    QTest::newRow("rs232 flow") << Firmware::Rs232 << Key::Flow << QByteArray("FLOW=?\n\r")
                                << Completion::OkLine;
    QTest::newRow("hc05 name") << Firmware::Hc05V2 << Key::Name << QByteArray("AT+NAME?\r\n")
                               << Completion::OkLine;
    QTest::newRow("hc05 pin") << Firmware::Hc05V2 << Key::Pin << QByteArray("AT+PSWD?\r\n")
                              << Completion::OkLine;
    QTest::newRow("hc05 3.0 pin") << Firmware::Hc05V3 << Key::Pin << QByteArray("AT+PSWD?\r\n")
                                  << Completion::OkLine;
    QTest::newRow("hc05 role") << Firmware::Hc05V3 << Key::Role << QByteArray("AT+ROLE?\r\n")
                               << Completion::OkLine;
    QTest::newRow("hc05 speed") << Firmware::Hc05V2 << Key::Baud << QByteArray("AT+UART?\r\n")
                                << Completion::OkLine;
    QTest::newRow("hc05 parity") << Firmware::Hc05V2 << Key::Parity << QByteArray("AT+UART?\r\n")
                                 << Completion::OkLine;
    QTest::newRow("hc05 address") << Firmware::Hc05V2 << Key::Address << QByteArray("AT+ADDR?\r\n")
                                  << Completion::OkLine;
    QTest::newRow("hc06 3.0 stop") << Firmware::Hc06Hc05Syntax << Key::Stop << QByteArray("AT+UART?\r\n")
                                   << Completion::OkLine;
    QTest::newRow("jdy31 name") << Firmware::Jdy31 << Key::Name << QByteArray("AT+NAME\r\n")
                                << Completion::AnyLine;
    QTest::newRow("jdy31 speed") << Firmware::Jdy31 << Key::Baud << QByteArray("AT+BAUD\r\n")
                                 << Completion::AnyLine;
    QTest::newRow("jdy31 address") << Firmware::Jdy31 << Key::Address << QByteArray("AT+LADDR\r\n")
                                   << Completion::AnyLine;
    QTest::newRow("hm10 name") << Firmware::Hm10 << Key::Name << QByteArray("AT+NAME?") << Completion::Quiet;
    QTest::newRow("hm10 pin") << Firmware::Hm10 << Key::Pin << QByteArray("AT+PASS?") << Completion::Quiet;
    QTest::newRow("hm10 speed") << Firmware::Hm10 << Key::Baud << QByteArray("AT+BAUD?") << Completion::Quiet;
    QTest::newRow("hm10 role") << Firmware::Hm10 << Key::Role << QByteArray("AT+ROLE?") << Completion::Quiet;
    QTest::newRow("hm10 parity") << Firmware::Hm10 << Key::Parity << QByteArray("AT+PARI?")
                                 << Completion::Quiet;
    QTest::newRow("hm10 stop") << Firmware::Hm10 << Key::Stop << QByteArray("AT+STOP?") << Completion::Quiet;
    QTest::newRow("hm10 address") << Firmware::Hm10 << Key::Address << QByteArray("AT+ADDR?")
                                  << Completion::Quiet;
    QTest::newRow("clone name") << Firmware::Hm10Clone << Key::Name << QByteArray("AT+NAME\r\n")
                                << Completion::OkLine;
    QTest::newRow("clone role") << Firmware::Hm10Clone << Key::Role << QByteArray("AT+ROLE\r\n")
                                << Completion::OkLine;
    QTest::newRow("clone address") << Firmware::Hm10Clone << Key::Address << QByteArray("AT+LADDR\r\n")
                                   << Completion::OkLine;
}

void TestDialect::query() {
    QFETCH(Firmware, firmware);
    QFETCH(Key, key);
    QFETCH(QByteArray, bytes);
    QFETCH(Completion, completion);

    const Dialect &d = dialectOf(firmware);
    QVERIFY(d.readable(key));
    QCOMPARE(d.whyNot(key, false), QString());
    const std::optional<ModuleCommand> c = d.query(key);
    QVERIFY(c);
    QCOMPARE(c->bytes(), bytes);
    QCOMPARE(c->completion, completion);
    // Only the RS-232 adapter takes its commands one character at a time.
    QCOMPARE(c->paced, firmware == Firmware::Rs232);
    QCOMPARE(c->secretReply, key == Key::Pin);
    QCOMPARE(c->secretFrom, -1);
}

void TestDialect::notReadable_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<Key>("key");
    QTest::addColumn<bool>("has");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("why");

    const QString notReadable = QStringLiteral("not readable from this module");
    const QString noRole = QStringLiteral("this module has no role (it is a slave only)");
    QTest::newRow("linvor name") << Firmware::Hc06Linvor << Key::Name << true << true << notReadable;
    QTest::newRow("linvor pin") << Firmware::Hc06Linvor << Key::Pin << true << true << notReadable;
    QTest::newRow("linvor speed") << Firmware::Hc06Linvor << Key::Baud << true << true << notReadable;
    QTest::newRow("linvor parity") << Firmware::Hc06Linvor << Key::Parity << true << true << notReadable;
    QTest::newRow("linvor address") << Firmware::Hc06Linvor << Key::Address << true << false << notReadable;
    QTest::newRow("linvor role") << Firmware::Hc06Linvor << Key::Role << false << false << noRole;
    QTest::newRow("linvor stop") << Firmware::Hc06Linvor << Key::Stop << false << false
                                 << QStringLiteral("this module has no stop-bit setting");
    QTest::newRow("hc06 3.0 role") << Firmware::Hc06Hc05Syntax << Key::Role << false << false << noRole;
    QTest::newRow("jdy31 role") << Firmware::Jdy31 << Key::Role << false << false << noRole;
    QTest::newRow("jdy31 parity") << Firmware::Jdy31 << Key::Parity << false << false
                                  << QStringLiteral("this module has no parity setting");
    QTest::newRow("hc05 flow") << Firmware::Hc05V3 << Key::Flow << false << false
                               << QStringLiteral("this module has no flow control setting");
    QTest::newRow("hm10 auto") << Firmware::Hm10 << Key::Auto << false << false
                               << QStringLiteral("this module has no AUTO setting");
    QTest::newRow("clone stop") << Firmware::Hm10Clone << Key::Stop << false << false
                                << QStringLiteral("this module has no stop-bit setting");
}

void TestDialect::notReadable() {
    QFETCH(Firmware, firmware);
    QFETCH(Key, key);
    QFETCH(bool, has);
    QFETCH(bool, writable);
    QFETCH(QString, why);

    const Dialect &d = dialectOf(firmware);
    QCOMPARE(d.has(key), has);
    QVERIFY(!d.readable(key));
    QCOMPARE(d.writable(key), writable);
    QVERIFY(!d.query(key));
    QCOMPARE(d.whyNot(key, false), why);
    QCOMPARE(d.parseFailure(key, "OK"), why);
    QVERIFY(!d.parse(key, "OK"));
}

void TestDialect::set_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<Key>("key");
    QTest::addColumn<ControlValue>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("confirm");
    QTest::addColumn<int>("secretFrom");

    const auto row = [](const char *name, Firmware f, Key k, const ControlValue &v, const QByteArray &bytes,
                        const QByteArray &confirm, int secretFrom = -1) {
        QTest::newRow(name) << f << k << v << bytes << confirm << secretFrom;
    };
    // The RS-232 adapter: keyword "=" value, LF CR.
    row("rs232 name", Firmware::Rs232, Key::Name, text("Quillor"), "NAME=Quillor\n\r", "OK");
    row("rs232 pin", Firmware::Rs232, Key::Pin, text("4711"), "PIN=4711\n\r", "OK", 4);
    row("rs232 auto", Firmware::Rs232, Key::Auto, tick(true), "AUTO=Y\n\r", "OK");
    row("rs232 flow off", Firmware::Rs232, Key::Flow, tick(false), "FLOW=N\n\r", "OK");
    row("rs232 master", Firmware::Rs232, Key::Role, position(kMaster), "ROLE=M\n\r", "OK");
    row("rs232 slave", Firmware::Rs232, Key::Role, position(kSlave), "ROLE=S\n\r", "OK");
    // As the window has always sent it: any role but MASTER goes out as SLAVE.
    row("rs232 no role", Firmware::Rs232, Key::Role, position(-1), "ROLE=S\n\r", "OK");
    row("rs232 speed", Firmware::Rs232, Key::Baud, speed(115200), "BAUD=115200\n\r", "OK");
    row("rs232 parity", Firmware::Rs232, Key::Parity, position(kEven), "PARITY=E\n\r", "OK");
    row("rs232 stop", Firmware::Rs232, Key::Stop, position(1), "STOP=2\n\r", "OK");
    // HC-05: "AT+X=value" CR LF; speed, stop bits and parity in one AT+UART with the others as read.
    row("hc05 name", Firmware::Hc05V2, Key::Name, text("Quillor"), "AT+NAME=Quillor\r\n", "OK");
    row("hc05 2.0 pin", Firmware::Hc05V2, Key::Pin, text("1234"), "AT+PSWD=1234\r\n", "OK", 8);
    row("hc05 3.0 pin quoted", Firmware::Hc05V3, Key::Pin, text("1234"), "AT+PSWD=\"1234\"\r\n", "OK", 8);
    row("hc05 master", Firmware::Hc05V3, Key::Role, position(kMaster), "AT+ROLE=1\r\n", "OK");
    row("hc05 slave", Firmware::Hc05V3, Key::Role, position(kSlave), "AT+ROLE=0\r\n", "OK");
    row("hc05 speed", Firmware::Hc05V2, Key::Baud, speed(115200), "AT+UART=115200,0,0\r\n", "OK");
    row("hc05 parity even", Firmware::Hc05V2, Key::Parity, position(kEven), "AT+UART=9600,0,2\r\n", "OK");
    row("hc05 parity odd", Firmware::Hc05V3, Key::Parity, position(kOdd), "AT+UART=9600,0,1\r\n", "OK");
    row("hc05 two stop bits", Firmware::Hc05V2, Key::Stop, position(1), "AT+UART=9600,1,0\r\n", "OK");
    row("hc06 3.0 pin quoted", Firmware::Hc06Hc05Syntax, Key::Pin, text("4711"), "AT+PSWD=\"4711\"\r\n", "OK",
        8);
    row("hc06 3.0 speed", Firmware::Hc06Hc05Syntax, Key::Baud, speed(921600), "AT+UART=921600,0,0\r\n", "OK");
    // linvor: no line end, the value right after the command.
    row("linvor name", Firmware::Hc06Linvor, Key::Name, text("Quillor"), "AT+NAMEQuillor", "OKsetname");
    row("linvor pin", Firmware::Hc06Linvor, Key::Pin, text("4711"), "AT+PIN4711", "OKsetPIN", 6);
    row("linvor 1200", Firmware::Hc06Linvor, Key::Baud, speed(1200), "AT+BAUD1", "OK1200");
    row("linvor 115200", Firmware::Hc06Linvor, Key::Baud, speed(115200), "AT+BAUD8", "OK115200");
    row("linvor 921600", Firmware::Hc06Linvor, Key::Baud, speed(921600), "AT+BAUDB", "OK921600");
    row("linvor no parity", Firmware::Hc06Linvor, Key::Parity, position(kNone), "AT+PN", "OK None");
    row("linvor odd", Firmware::Hc06Linvor, Key::Parity, position(kOdd), "AT+PO", "OK ODD");
    row("linvor even", Firmware::Hc06Linvor, Key::Parity, position(kEven), "AT+PE", "OK EVEN");
    // JDY-31: CR LF, "+OK".
    row("jdy31 name", Firmware::Jdy31, Key::Name, text("Quillor"), "AT+NAMEQuillor\r\n", "+OK");
    row("jdy31 pin", Firmware::Jdy31, Key::Pin, text("4711"), "AT+PIN4711\r\n", "+OK", 6);
    row("jdy31 speed", Firmware::Jdy31, Key::Baud, speed(19200), "AT+BAUD5\r\n", "+OK");
    // HM-10: no line end; the reply repeats the value.
    row("hm10 name", Firmware::Hm10, Key::Name, text("Quillor"), "AT+NAMEQuillor", "OK+Set:Quillor");
    row("hm10 pin", Firmware::Hm10, Key::Pin, text("123456"), "AT+PASS123456", "OK+Set:123456", 7);
    row("hm10 speed", Firmware::Hm10, Key::Baud, speed(4800), "AT+BAUD5", "OK+Set:5");
    row("hm10 central", Firmware::Hm10, Key::Role, position(kMaster), "AT+ROLE1", "OK+Set:1");
    row("hm10 peripheral", Firmware::Hm10, Key::Role, position(kSlave), "AT+ROLE0", "OK+Set:0");
    row("hm10 odd", Firmware::Hm10, Key::Parity, position(kOdd), "AT+PARI2", "OK+Set:2");
    row("hm10 even", Firmware::Hm10, Key::Parity, position(kEven), "AT+PARI1", "OK+Set:1");
    row("hm10 two stop bits", Firmware::Hm10, Key::Stop, position(1), "AT+STOP1", "OK+Set:1");
    // The CR LF clones: the value line repeats it, then OK.
    row("clone name", Firmware::Hm10Clone, Key::Name, text("Quillor"), "AT+NAMEQuillor\r\n", "+NAME=Quillor");
    row("clone pin", Firmware::Hm10Clone, Key::Pin, text("123456"), "AT+PIN123456\r\n", "+PIN=123456", 6);
    row("clone speed", Firmware::Hm10Clone, Key::Baud, speed(2400), "AT+BAUD2\r\n", "+BAUD=2");
    row("clone master", Firmware::Hm10Clone, Key::Role, position(kMaster), "AT+ROLE1\r\n", "+ROLE=1");
}

void TestDialect::set() {
    QFETCH(Firmware, firmware);
    QFETCH(Key, key);
    QFETCH(ControlValue, value);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, confirm);
    QFETCH(int, secretFrom);

    const Dialect &d = dialectOf(firmware);
    QCOMPARE(d.refusal(key, value), QString());
    const std::optional<ModuleCommand> c = d.set(key, value, asRead());
    QVERIFY(c);
    QCOMPARE(c->bytes(), bytes);
    QCOMPARE(c->confirm, confirm);
    QCOMPARE(c->secretFrom, secretFrom);
    QCOMPARE(c->secretReply, key == Key::Pin);
    QCOMPARE(c->paced, firmware == Firmware::Rs232);
    QCOMPARE(c->completion, d.completion);
    if (secretFrom >= 0)
        QCOMPARE(c->text.mid(secretFrom).contains(value.text), true);
    // What the module answers when it takes the command is taken as accepted.
    const QByteArray reply = d.completion == Completion::OkLine && confirm != "OK" ? confirm + "\r\nOK\r\n"
                             : d.completion == Completion::Quiet                   ? confirm
                                                                                   : confirm + "\r\n";
    QVERIFY(d.accepted(*c, reply));
}

void TestDialect::uartCarriesTheOthers() {
    const Dialect &d = dialectOf(Firmware::Hc05V2);
    QCOMPARE(d.sharedWith(Key::Baud), QList<Key>({Key::Stop, Key::Parity}));
    QCOMPARE(d.sharedWith(Key::Parity), QList<Key>({Key::Baud, Key::Stop}));
    QVERIFY(d.sharedWith(Key::Name).isEmpty());
    QVERIFY(dialectOf(Firmware::Hm10).sharedWith(Key::Baud).isEmpty());

    // Without the others known, nothing is sent: guessing them would change them.
    ParamValues partial;
    partial.set(Key::Stop, position(0));
    QVERIFY(!d.set(Key::Baud, speed(19200), partial));
    partial.set(Key::Parity, position(kOdd));
    const std::optional<ModuleCommand> c = d.set(Key::Baud, speed(19200), partial);
    QVERIFY(c);
    QCOMPARE(c->text, QByteArray("AT+UART=19200,0,1"));

    // The others as they are to be: a speed the module lacks among them stops the write.
    partial.set(Key::Baud, speed(1200));
    QVERIFY(!d.set(Key::Parity, position(kEven), partial));
}

void TestDialect::parse_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<Key>("key");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("found");
    QTest::addColumn<ControlValue>("value");

    const auto row = [](const char *name, Firmware f, Key k, const QByteArray &reply, const ControlValue &v) {
        QTest::newRow(name) << f << k << reply << true << v;
    };
    const auto none = [](const char *name, Firmware f, Key k, const QByteArray &reply) {
        QTest::newRow(name) << f << k << reply << false << ControlValue{};
    };
    // The RS-232 adapter: the reply rules, on the lines joined with or without their ends, less an echo.
    row("rs232 name", Firmware::Rs232, Key::Name, "QuillorOK", text("Quillor"));
    row("rs232 name in lines", Firmware::Rs232, Key::Name, "Quillor\r\nOK\r\n", text("Quillor"));
    row("rs232 name after echo", Firmware::Rs232, Key::Name, "NAME=?\r\nQuillor\r\nOK\r\n", text("Quillor"));
    row("rs232 name after joined echo", Firmware::Rs232, Key::Name, "NAME=?QuillorOK", text("Quillor"));
    row("rs232 switch", Firmware::Rs232, Key::Auto, "Enable\r\nOK\r\n", tick(true));
    row("rs232 switch off after echo", Firmware::Rs232, Key::Dip, "DIP=?\r\nDisable\r\nOK\r\n", tick(false));
    row("rs232 speed", Firmware::Rs232, Key::Baud, "115200OK", speed(115200));
    row("rs232 parity", Firmware::Rs232, Key::Parity, "EvenOK", position(kEven));
    row("rs232 role after echo", Firmware::Rs232, Key::Role, "ROLE=?MasterOK", position(kMaster));
    row("rs232 stop", Firmware::Rs232, Key::Stop, "Stop bit is One\r\nOK\r\n", position(0));
    none("rs232 speed without a rate", Firmware::Rs232, Key::Baud, "OK");
    // HC-05: "+KEY:value" then OK.
    row("hc05 name", Firmware::Hc05V2, Key::Name, "+NAME:HC-05\r\nOK\r\n", text("HC-05"));
    row("hc05 name joined", Firmware::Hc05V2, Key::Name, "+NAME:HC-05OK", text("HC-05"));
    row("hc05 name ending in OK", Firmware::Hc05V2, Key::Name, "+NAME:BOOK\r\nOK\r\n", text("BOOK"));
    row("hc05 2.0 pin", Firmware::Hc05V2, Key::Pin, "+PSWD:1234\r\nOK\r\n", text("1234"));
    row("hc05 3.0 pin quoted", Firmware::Hc05V3, Key::Pin, "+PIN:\"1234\"\r\nOK\r\n", text("1234"));
    row("hc06 3.0 pin quoted", Firmware::Hc06Hc05Syntax, Key::Pin, "+PIN:\"4711\"\r\nOK\r\n", text("4711"));
    row("hc05 slave", Firmware::Hc05V3, Key::Role, "+ROLE:0\r\nOK\r\n", position(kSlave));
    row("hc05 master", Firmware::Hc05V3, Key::Role, "+ROLE:1\r\nOK\r\n", position(kMaster));
    none("hc05 slave-loop", Firmware::Hc05V3, Key::Role, "+ROLE:2\r\nOK\r\n");
    row("hc05 uart speed", Firmware::Hc05V2, Key::Baud, "+UART:9600,0,0\r\nOK\r\n", speed(9600));
    row("hc05 uart stop", Firmware::Hc05V2, Key::Stop, "+UART:9600,1,2\r\nOK\r\n", position(1));
    row("hc05 uart parity even", Firmware::Hc05V2, Key::Parity, "+UART:9600,1,2\r\nOK\r\n", position(kEven));
    row("hc05 uart parity odd", Firmware::Hc05V3, Key::Parity, "+UART:38400,0,1\r\nOK\r\n", position(kOdd));
    none("hc05 uart speed not offered", Firmware::Hc05V2, Key::Baud, "+UART:1382400,0,0\r\nOK\r\n");
    none("hc05 uart cut short", Firmware::Hc05V2, Key::Baud, "+UART:9600,0\r\nOK\r\n");
    row("hc05 address", Firmware::Hc05V2, Key::Address, "+ADDR:98d3:31:fd5a2c\r\nOK\r\n",
        text("98:D3:31:FD:5A:2C"));
    row("hc05 address with zeros dropped", Firmware::Hc05V3, Key::Address, "+ADDR:2:72:d2224\r\nOK\r\n",
        text("00:02:72:0D:22:24"));
    none("hc05 address not hex", Firmware::Hc05V3, Key::Address, "+ADDR:98d3:31:fd5a2g\r\nOK\r\n");
    none("hc05 refused", Firmware::Hc05V2, Key::Name, "ERROR:(0)\r\n");
    // JDY-31: one line "+KEY=value".
    row("jdy31 name", Firmware::Jdy31, Key::Name, "+NAME=JDY-31-SPP\r\n", text("JDY-31-SPP"));
    row("jdy31 pin", Firmware::Jdy31, Key::Pin, "+PIN=1234\r\n", text("1234"));
    row("jdy31 speed", Firmware::Jdy31, Key::Baud, "+BAUD=4\r\n", speed(9600));
    row("jdy31 speed 115200", Firmware::Jdy31, Key::Baud, "+BAUD=8\r\n", speed(115200));
    none("jdy31 speed 128000", Firmware::Jdy31, Key::Baud, "+BAUD=9\r\n");
    row("jdy31 address", Firmware::Jdy31, Key::Address, "+LADDR=3C:A5:51:12:34:56\r\n",
        text("3C:A5:51:12:34:56"));
    none("jdy31 error", Firmware::Jdy31, Key::Pin, "+ERR\r\n");
    // HM-10: no line ends.
    row("hm10 name", Firmware::Hm10, Key::Name, "OK+NAME:HMSoft", text("HMSoft"));
    row("hm10 pin", Firmware::Hm10, Key::Pin, "OK+Get:000000", text("000000"));
    row("hm10 speed", Firmware::Hm10, Key::Baud, "OK+Get:0", speed(9600));
    row("hm10 speed 1200", Firmware::Hm10, Key::Baud, "OK+Get:7", speed(1200));
    row("hm10 speed 230400", Firmware::Hm10, Key::Baud, "OK+Get:8", speed(230400));
    row("hm10 peripheral", Firmware::Hm10, Key::Role, "OK+Get:0", position(kSlave));
    row("hm10 central", Firmware::Hm10, Key::Role, "OK+Get:1", position(kMaster));
    row("hm10 no parity", Firmware::Hm10, Key::Parity, "OK+Get:0", position(kNone));
    row("hm10 even", Firmware::Hm10, Key::Parity, "OK+Get:1", position(kEven));
    row("hm10 odd", Firmware::Hm10, Key::Parity, "OK+Get:2", position(kOdd));
    row("hm10 two stop bits", Firmware::Hm10, Key::Stop, "OK+Get:1", position(1));
    row("hm10 address", Firmware::Hm10, Key::Address, "OK+ADDR:20C38FF61DA1", text("20:C3:8F:F6:1D:A1"));
    none("hm10 silence", Firmware::Hm10, Key::Name, "");
    none("hm10 unknown role", Firmware::Hm10, Key::Role, "OK+Get:7");
    // The clones: "+KEY=value" then OK.
    row("clone name", Firmware::Hm10Clone, Key::Name, "+NAME=MLT-BT05\r\nOK\r\n", text("MLT-BT05"));
    row("clone pin", Firmware::Hm10Clone, Key::Pin, "+PIN=123456\r\nOK\r\n", text("123456"));
    row("clone speed", Firmware::Hm10Clone, Key::Baud, "+BAUD=4\r\nOK\r\n", speed(9600));
    row("clone speed 2400", Firmware::Hm10Clone, Key::Baud, "+BAUD=2\r\nOK\r\n", speed(2400));
    row("clone slave", Firmware::Hm10Clone, Key::Role, "+ROLE=0\r\nOK\r\n", position(kSlave));
    row("clone address", Firmware::Hm10Clone, Key::Address, "+LADDR=20:C3:8F:F6:1D:A1\r\nOK\r\n",
        text("20:C3:8F:F6:1D:A1"));
    none("clone error", Firmware::Hm10Clone, Key::Name, "ERROR\r\n");
}

void TestDialect::parse() {
    QFETCH(Firmware, firmware);
    QFETCH(Key, key);
    QFETCH(QByteArray, reply);
    QFETCH(bool, found);
    QFETCH(ControlValue, value);

    const Dialect &d = dialectOf(firmware);
    const std::optional<ControlValue> v = d.parse(key, reply);
    QCOMPARE(v.has_value(), found);
    if (found) {
        QCOMPARE(*v, value);
        QCOMPARE(d.parseFailure(key, reply), QString());
    } else {
        QVERIFY(!d.parseFailure(key, reply).isEmpty());
    }
}

void TestDialect::accepted_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<Key>("key");
    QTest::addColumn<ControlValue>("value");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("rs232 ok") << Firmware::Rs232 << Key::Name << text("Q") << QByteArray("OK") << true;
    QTest::newRow("rs232 ok after echo")
        << Firmware::Rs232 << Key::Name << text("Q") << QByteArray("NAME=Q\r\nOK\r\n") << true;
    QTest::newRow("rs232 error") << Firmware::Rs232 << Key::Name << text("Q") << QByteArray("ERROR") << false;
    QTest::newRow("rs232 silence") << Firmware::Rs232 << Key::Name << text("Q") << QByteArray() << false;
    QTest::newRow("hc05 ok") << Firmware::Hc05V2 << Key::Name << text("Q") << QByteArray("OK\r\n") << true;
    QTest::newRow("hc05 bad parameter")
        << Firmware::Hc05V3 << Key::Pin << text("1234") << QByteArray("ERROR:(1D)\r\n") << false;
    QTest::newRow("hc05 silence") << Firmware::Hc05V2 << Key::Name << text("Q") << QByteArray() << false;
    QTest::newRow("linvor name") << Firmware::Hc06Linvor << Key::Name << text("Q") << QByteArray("OKsetname")
                                 << true;
    QTest::newRow("linvor plain OK") << Firmware::Hc06Linvor << Key::Name << text("Q") << QByteArray("OK")
                                     << false;
    QTest::newRow("linvor other speed")
        << Firmware::Hc06Linvor << Key::Baud << speed(9600) << QByteArray("OK19200") << false;
    QTest::newRow("jdy31 ok") << Firmware::Jdy31 << Key::Pin << text("1234") << QByteArray("+OK\r\n") << true;
    QTest::newRow("jdy31 error") << Firmware::Jdy31 << Key::Pin << text("1234") << QByteArray("+ERR\r\n")
                                 << false;
    QTest::newRow("hm10 name cut short")
        << Firmware::Hm10 << Key::Name << text("Quillor") << QByteArray("OK+Set:Quill") << false;
    QTest::newRow("hm10 silence") << Firmware::Hm10 << Key::Name << text("Quillor") << QByteArray() << false;
    QTest::newRow("clone name cut short") << Firmware::Hm10Clone << Key::Name << text("Quillor")
                                          << QByteArray("+NAME=Quill\r\nOK\r\n") << false;
    QTest::newRow("clone error") << Firmware::Hm10Clone << Key::Name << text("Q") << QByteArray("ERROR\r\n")
                                 << false;
}

void TestDialect::accepted() {
    QFETCH(Firmware, firmware);
    QFETCH(Key, key);
    QFETCH(ControlValue, value);
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);

    const Dialect &d = dialectOf(firmware);
    const std::optional<ModuleCommand> c = d.set(key, value, asRead());
    QVERIFY(c);
    QCOMPARE(d.accepted(*c, reply), accepted);
}

void TestDialect::refusal_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<Key>("key");
    QTest::addColumn<ControlValue>("value");
    QTest::addColumn<QString>("refusal");

    const QByteArray twenty(20, 'n');
    QTest::newRow("hm10 pin of 4 digits") << Firmware::Hm10 << Key::Pin << text("1234")
                                          << QStringLiteral("an HM-10 takes a PIN of exactly 6 digits");
    QTest::newRow("hm10 pin of 6 digits") << Firmware::Hm10 << Key::Pin << text("123456") << QString();
    QTest::newRow("linvor name of 21")
        << Firmware::Hc06Linvor << Key::Name << text(twenty + "x")
        << QStringLiteral("an HC-06 (linvor) takes a name of at most 20 characters");
    QTest::newRow("linvor name of 20") << Firmware::Hc06Linvor << Key::Name << text(twenty) << QString();
    QTest::newRow("linvor pin of 5") << Firmware::Hc06Linvor << Key::Pin << text("12345")
                                     << QStringLiteral("an HC-06 (linvor) takes a PIN of exactly 4 digits");
    QTest::newRow("hc05 1200") << Firmware::Hc05V2 << Key::Baud << speed(1200)
                               << QStringLiteral("an HC-05 has no speed 1200 bit/s (it has 4800 to 921600)");
    QTest::newRow("hc05 pin with a letter") << Firmware::Hc05V3 << Key::Pin << text("12a4")
                                            << QStringLiteral("an HC-05 takes a PIN of 4 to 16 digits");
    QTest::newRow("hc05 pin of 16") << Firmware::Hc05V3 << Key::Pin << text("1234567890123456") << QString();
    QTest::newRow("hc05 pin of 3") << Firmware::Hc05V2 << Key::Pin << text("123")
                                   << QStringLiteral("an HC-05 takes a PIN of 4 to 16 digits");
    QTest::newRow("hc05 name of 32") << Firmware::Hc05V2 << Key::Name << text(QByteArray(32, 'n'))
                                     << QString();
    QTest::newRow("hc05 name with a tab")
        << Firmware::Hc05V2 << Key::Name << text("a\tb")
        << QStringLiteral("an HC-05 takes a name of printable ASCII characters only");
    QTest::newRow("hc05 address") << Firmware::Hc05V2 << Key::Address << text("98:D3:31:FD:5A:2C")
                                  << QStringLiteral("not writable on this module");
    QTest::newRow("hc06 3.0 4800") << Firmware::Hc06Hc05Syntax << Key::Baud << speed(4800)
                                   << QStringLiteral(
                                          "an HC-06 (firmware 3.0) has no speed 4800 bit/s (it has 9600 "
                                          "to 921600)");
    QTest::newRow("jdy31 name of 19") << Firmware::Jdy31 << Key::Name << text(QByteArray(19, 'n'))
                                      << QStringLiteral("a JDY-31 takes a name of at most 18 characters");
    QTest::newRow("jdy31 role") << Firmware::Jdy31 << Key::Role << position(kMaster)
                                << QStringLiteral("this module has no role (it is a slave only)");
    QTest::newRow("hm10 empty name") << Firmware::Hm10 << Key::Name << text("")
                                     << QStringLiteral("an HM-10 takes a name of at least 1 character");
    QTest::newRow("hm10 921600") << Firmware::Hm10 << Key::Baud << speed(921600)
                                 << QStringLiteral(
                                        "an HM-10 has no speed 921600 bit/s (it has 1200 to 230400)");
    QTest::newRow("clone parity") << Firmware::Hm10Clone << Key::Parity << position(kEven)
                                  << QStringLiteral("this module has no parity setting");
    QTest::newRow("linvor stop") << Firmware::Hc06Linvor << Key::Stop << position(1)
                                 << QStringLiteral("this module has no stop-bit setting");
    QTest::newRow("rs232 no such speed") << Firmware::Rs232 << Key::Baud << position(11)
                                         << QStringLiteral("the RS-232 adapter has no such speed setting");
}

void TestDialect::refusal() {
    QFETCH(Firmware, firmware);
    QFETCH(Key, key);
    QFETCH(ControlValue, value);
    QFETCH(QString, refusal);

    const Dialect &d = dialectOf(firmware);
    QCOMPARE(d.refusal(key, value), refusal);
    // What the module can't take is never sent.
    QCOMPARE(d.set(key, value, asRead()).has_value(), refusal.isEmpty());
}

void TestDialect::consequence_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<Key>("key");
    QTest::addColumn<ControlValue>("value");
    QTest::addColumn<QString>("consequence");

    const QString afterRestart =
        QStringLiteral("the new setting applies only after the module is powered off and "
                       "on (or restarted by AT+RESET); until then it answers as before");
    QTest::newRow("hm10 speed") << Firmware::Hm10 << Key::Baud << speed(19200) << afterRestart;
    QTest::newRow("hm10 parity") << Firmware::Hm10 << Key::Parity << position(kEven) << afterRestart;
    QTest::newRow("hm10 stop") << Firmware::Hm10 << Key::Stop << position(1) << afterRestart;
    QTest::newRow("hm10 central")
        << Firmware::Hm10 << Key::Role << position(kMaster)
        << QStringLiteral(
               "in the central (MASTER) role the module connects on its own to the last peripheral after "
               "a restart and then passes every byte over the air: AT commands no longer reach it until "
               "that link drops");
    QTest::newRow("hm10 peripheral") << Firmware::Hm10 << Key::Role << position(kSlave) << QString();
    QTest::newRow("hm10 name") << Firmware::Hm10 << Key::Name << text("Q") << QString();
    QTest::newRow("jdy31 speed") << Firmware::Jdy31 << Key::Baud << speed(19200) << afterRestart;
    QTest::newRow("clone speed") << Firmware::Hm10Clone << Key::Baud << speed(19200) << afterRestart;
    QTest::newRow("linvor speed") << Firmware::Hc06Linvor << Key::Baud << speed(115200)
                                  << QStringLiteral("the module answers only at 115200 bit/s from now on");
    QTest::newRow("linvor parity") << Firmware::Hc06Linvor << Key::Parity << position(kEven)
                                   << QStringLiteral("the module answers only with parity EVEN from now on");
    QTest::newRow("hc06 3.0 stop") << Firmware::Hc06Hc05Syntax << Key::Stop << position(1)
                                   << QStringLiteral("the module answers only with 2 stop bits from now on");
    QTest::newRow("hc05 speed: AT mode keeps 38400")
        << Firmware::Hc05V3 << Key::Baud << speed(115200)
        << QStringLiteral("the new setting applies to data mode only; in AT mode the module still answers at "
                          "38400 bit/s");
    QTest::newRow("rs232 speed") << Firmware::Rs232 << Key::Baud << speed(115200) << QString();
    QTest::newRow("refused speed") << Firmware::Hm10 << Key::Baud << speed(921600) << QString();
}

void TestDialect::consequence() {
    QFETCH(Firmware, firmware);
    QFETCH(Key, key);
    QFETCH(ControlValue, value);
    QFETCH(QString, consequence);

    QCOMPARE(dialectOf(firmware).consequence(key, value), consequence);
}

void TestDialect::serialLine_data() {
    QTest::addColumn<Firmware>("firmware");
    QTest::addColumn<QList<int>>("speeds");
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<int>("atModeSpeed");
    QTest::addColumn<QByteArray>("hello");
    QTest::addColumn<QByteArray>("helloReply");

    QTest::newRow("rs232") << Firmware::Rs232 << QList<int>{1200,  2400,   4800,   9600,   19200, 38400,
                                                            57600, 115200, 230400, 460800, 921600}
                           << true << 0 << QByteArray("AT\n\r") << QByteArray("OK");
    for (Firmware f : {Firmware::Hc05V2, Firmware::Hc05V3})
        QTest::newRow(dialectOf(f).title)
            << f << QList<int>{4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600} << false
            << 38400 << QByteArray("AT\r\n") << QByteArray("OK");
    QTest::newRow("linvor") << Firmware::Hc06Linvor << QList<int>{1200,  2400,   4800,   9600,   19200, 38400,
                                                                  57600, 115200, 230400, 460800, 921600}
                            << true << 0 << QByteArray("AT") << QByteArray("OK");
    QTest::newRow("hc06 3.0") << Firmware::Hc06Hc05Syntax
                              << QList<int>{9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600} << true
                              << 0 << QByteArray("AT\r\n") << QByteArray("OK");
    QTest::newRow("jdy31") << Firmware::Jdy31 << QList<int>{9600, 19200, 38400, 57600, 115200} << false << 0
                           << QByteArray("AT\r\n") << QByteArray("+OK");
    QTest::newRow("hm10") << Firmware::Hm10
                          << QList<int>{9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200, 230400} << false
                          << 0 << QByteArray("AT") << QByteArray("OK");
    QTest::newRow("clone") << Firmware::Hm10Clone << QList<int>{2400, 4800, 9600, 19200, 38400, 57600, 115200}
                           << false << 0 << QByteArray("AT\r\n") << QByteArray("OK");
}

void TestDialect::serialLine() {
    QFETCH(Firmware, firmware);
    QFETCH(QList<int>, speeds);
    QFETCH(bool, atOnce);
    QFETCH(int, atModeSpeed);
    QFETCH(QByteArray, hello);
    QFETCH(QByteArray, helloReply);

    const Dialect &d = dialectOf(firmware);
    QCOMPARE(d.firmware, firmware);
    QCOMPARE(d.speeds(), speeds);
    QCOMPARE(d.speedAppliesAtOnce(), atOnce);
    QCOMPARE(d.atModeSpeed(), atModeSpeed);
    QCOMPARE(d.hello().bytes(), hello);
    QVERIFY(d.accepted(d.hello(), d.completion == Completion::Quiet ? helloReply : helloReply + "\r\n"));
}

void TestDialect::version_data() {
    QTest::addColumn<Module>("module");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("firmware"); // -1: none
    QTest::addColumn<QByteArray>("text");

    const auto row = [](const char *name, Module m, const QByteArray &reply, int f, const QByteArray &text) {
        QTest::newRow(name) << m << reply << f << text;
    };
    row("hc05 2.0", Module::Hc05, "+VERSION:2.0-20100601\r\nOK\r\n", int(Firmware::Hc05V2), "2.0-20100601");
    row("hc05 2.0 joined", Module::Hc05, "+VERSION:2.0-20100601OK", int(Firmware::Hc05V2), "2.0-20100601");
    row("hc05 3.0", Module::Hc05, "+VERSION:3.0-20170601\r\nOK\r\n", int(Firmware::Hc05V3), "3.0-20170601");
    row("hc05 refused", Module::Hc05, "ERROR:(0)\r\n", -1, "ERROR:(0)");
    row("linvor", Module::Hc06, "OKlinvorV1.8", int(Firmware::Hc06Linvor), "linvorV1.8");
    row("hc01", Module::Hc06, "hc01.comV2.0", int(Firmware::Hc06Linvor), "hc01.comV2.0");
    row("hc06 3.0", Module::Hc06, "+VERSION:3.0-20170609\r\nOK\r\n", int(Firmware::Hc06Hc05Syntax),
        "3.0-20170609");
    row("jdy31", Module::Jdy31, "+VERSION=JDY-31-V1.2\r\n", int(Firmware::Jdy31), "JDY-31-V1.2");
    row("hmsoft", Module::Hm10, "HMSoft V540", int(Firmware::Hm10), "HMSoft V540");
    row("mlt-bt05", Module::Hm10, "+VERSION=MLT-BT05-V4.1\r\nOK\r\n", int(Firmware::Hm10Clone),
        "MLT-BT05-V4.1");
    row("hm10 silence", Module::Hm10, "", -1, "");
    row("rs232", Module::Rs232, "", int(Firmware::Rs232), "");
}

void TestDialect::version() {
    QFETCH(Module, module);
    QFETCH(QByteArray, reply);
    QFETCH(int, firmware);
    QFETCH(QByteArray, text);

    const std::optional<Firmware> f = firmwareFromVersion(module, reply);
    QCOMPARE(f ? int(*f) : -1, firmware);
    if (f)
        QCOMPARE(moduleOf(*f), module);
    QCOMPARE(firmwareText(reply), text);
}

void TestDialect::versionQueries_data() {
    QTest::addColumn<Module>("module");
    QTest::addColumn<QList<QByteArray>>("bytes");

    QTest::newRow("rs232") << Module::Rs232 << QList<QByteArray>{};
    QTest::newRow("hc05") << Module::Hc05 << QList<QByteArray>{"AT+VERSION?\r\n"};
    QTest::newRow("hc06") << Module::Hc06 << QList<QByteArray>{"AT+VERSION", "\r\n", "AT+VERSION?\r\n"};
    QTest::newRow("jdy31") << Module::Jdy31 << QList<QByteArray>{"AT+VERSION\r\n"};
    QTest::newRow("hm10") << Module::Hm10 << QList<QByteArray>{"AT+VERR?", "\r\n", "AT+VERSION\r\n"};
}

void TestDialect::versionQueries() {
    QFETCH(Module, module);
    QFETCH(QList<QByteArray>, bytes);

    QList<QByteArray> sent;
    for (const ModuleCommand &c : ::versionQueries(module)) {
        sent << c.bytes();
        QVERIFY(!c.paced);
        // Only the bare line end's answer means nothing.
        QCOMPARE(c.answerIgnored, c.text.isEmpty());
    }
    QCOMPARE(sent, bytes);
}

void TestDialect::detection_data() {
    QTest::addColumn<QList<QByteArray>>("probes");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("firmware"); // -1: none
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("verdict");

    const auto row = [](const char *name, const QList<QByteArray> &probes, const QList<QByteArray> &replies,
                        int f, const QString &verdict, bool silent = false) {
        QTest::newRow(name) << probes << replies << f << silent << verdict;
    };
    const QList<QByteArray> lineEnded = {"AT", "\r\n", "AT\r\n"};
    row("linvor", {"AT", "AT+VERSION"}, {"OK", "OKlinvorV1.8"}, int(Firmware::Hc06Linvor),
        QStringLiteral("found HC-06 (linvor)"));
    row("hc01", {"AT", "AT+VERSION"}, {"OK", "hc01.comV2.0"}, int(Firmware::Hc06Linvor),
        QStringLiteral("found HC-06 (linvor)"));
    row("hmsoft", {"AT", "AT+VERSION", "AT+VERR?"}, {"OK", "", "HMSoft V540"}, int(Firmware::Hm10),
        QStringLiteral("found HM-10"));
    row("quiet OK, unknown version", {"AT", "AT+VERSION", "AT+VERR?"}, {"OK", "", "?"}, -1,
        QStringLiteral("not one of the modules Quillor knows: to \"AT+VERR?\" it answered \"?\""));
    row("jdy31", lineEnded + QList<QByteArray>{"AT+VERSION\r\n"},
        {"", "+OK\r\n", "+OK\r\n", "+VERSION=JDY-31-V1.2\r\n"}, int(Firmware::Jdy31),
        QStringLiteral("found JDY-31"));
    row("+OK but not a JDY-31", lineEnded + QList<QByteArray>{"AT+VERSION\r\n"},
        {"", "", "+OK\r\n", "+ERR\r\n"}, -1,
        QStringLiteral(
            "not one of the modules Quillor knows: to \"AT+VERSION\\r\\n\" it answered \"+ERR\\r\\n\""));
    row("hc05 2.0", lineEnded + QList<QByteArray>{"AT+VERSION?\r\n"},
        {"", "OK\r\n", "OK\r\n", "+VERSION:2.0-20100601\r\nOK\r\n"}, int(Firmware::Hc05V2),
        QStringLiteral("found HC-05 (firmware 2.0)"));
    row("hc05 3.0", lineEnded + QList<QByteArray>{"AT+VERSION?\r\n", "AT+ROLE?\r\n"},
        {"", "OK\r\n", "OK\r\n", "+VERSION:3.0-20170601\r\nOK\r\n", "+ROLE:0\r\nOK\r\n"},
        int(Firmware::Hc05V3), QStringLiteral("found HC-05 (firmware 3.0)"));
    row("hc06 with hc05 syntax", lineEnded + QList<QByteArray>{"AT+VERSION?\r\n", "AT+ROLE?\r\n"},
        {"", "OK\r\n", "OK\r\n", "+VERSION:3.0-20170609\r\nOK\r\n", "ERROR:(0)\r\n"},
        int(Firmware::Hc06Hc05Syntax), QStringLiteral("found HC-06 (firmware 3.0)"));
    row("mlt-bt05", lineEnded + QList<QByteArray>{"AT+VERSION?\r\n", "AT+VERSION\r\n"},
        {"", "OK\r\n", "OK\r\n", "ERROR\r\n", "+VERSION=MLT-BT05-V4.1\r\nOK\r\n"}, int(Firmware::Hm10Clone),
        QStringLiteral("found HM-10 clone (MLT-BT05)"));
    row("cc41", lineEnded + QList<QByteArray>{"AT+VERSION?\r\n", "AT+VERSION\r\n"},
        {"", "OK\r\n", "OK\r\n", "ERROR\r\n", "+VERSION=CC41-A\r\nOK\r\n"}, int(Firmware::Hm10Clone),
        QStringLiteral("found HM-10 clone (MLT-BT05)"));
    row("rs232 echoing", lineEnded + QList<QByteArray>{"AT+VERSION?\r\n", "AT+VERSION\r\n", "AUTO=?\r\n"},
        {"AT", "\r\nOK\r\n", "AT\r\n\r\nOK\r\n", "AT+VERSION?\r\n\r\nERROR\r\n",
         "AT+VERSION\r\n\r\nERROR\r\n", "AUTO=?\r\n\r\nEnable\r\nOK\r\n"},
        int(Firmware::Rs232), QStringLiteral("found RS-232 adapter"));
    row("rs232 quiet", lineEnded + QList<QByteArray>{"AT+VERSION?\r\n", "AT+VERSION\r\n", "AUTO=?\r\n"},
        {"", "OK\r\n", "OK\r\n", "ERROR\r\n", "ERROR\r\n", "Disable\r\nOK\r\n"}, int(Firmware::Rs232),
        QStringLiteral("found RS-232 adapter"));
    row("OK to everything", lineEnded + QList<QByteArray>{"AT+VERSION?\r\n", "AT+VERSION\r\n", "AUTO=?\r\n"},
        {"", "OK\r\n", "OK\r\n", "OK\r\n", "OK\r\n", "OK\r\n"}, -1,
        QStringLiteral("not one of the modules Quillor knows: to \"AUTO=?\\r\\n\" it answered \"OK\\r\\n\""));
    row("silence", lineEnded, {"", "", ""}, -1, QStringLiteral("nothing answered at this speed"), true);
    row("junk to the first AT", {"AT"},
        {QByteArray("\x00\xff"
                    "abc\r\n",
                    7)},
        -1,
        QStringLiteral(
            "not one of the modules Quillor knows: to \"AT\" it answered \"\\x00\\xFFabc\\r\\n\""));
    row("junk to the ended AT", lineEnded, {"", "", "\x1b[0m?\r\n"}, -1,
        QStringLiteral(
            "not one of the modules Quillor knows: to \"AT\\r\\n\" it answered \"\\x1B[0m?\\r\\n\""));
}

void TestDialect::detection() {
    QFETCH(QList<QByteArray>, probes);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, firmware);
    QFETCH(bool, silent);
    QFETCH(QString, verdict);

    Detection detection;
    QByteArray answered;
    for (qsizetype i = 0; i < probes.size(); ++i) {
        QVERIFY(!detection.done());
        const std::optional<ModuleCommand> probe = detection.next();
        QVERIFY(probe);
        QCOMPARE(probe->bytes(), probes[i]);
        QVERIFY(!probe->paced);
        detection.answer(replies[i]);
        answered += replies[i];
    }
    // Nothing is sent once it is decided.
    QVERIFY(detection.done());
    QVERIFY(!detection.next());
    QCOMPARE(detection.result() ? int(*detection.result()) : -1, firmware);
    QCOMPARE(detection.failed(), firmware < 0);
    QCOMPARE(detection.silent(), silent);
    QCOMPARE(detection.verdict(), verdict);
    QCOMPARE(detection.answers(), answered);
}

void TestDialect::detectionSpeeds() {
    QCOMPARE(::detectionSpeeds(),
             QList<int>({38400, 9600, 19200, 57600, 115200, 4800, 2400, 1200, 230400, 460800, 921600}));
}

void TestDialect::escapedBytes() {
    QCOMPARE(::escapedBytes(QByteArray("a\\b\tc\x7f\x80", 7)), QStringLiteral("a\\\\b\\x09c\\x7F\\x80"));
}

QTEST_APPLESS_MAIN(TestDialect)
#include "tst_dialect.moc"
