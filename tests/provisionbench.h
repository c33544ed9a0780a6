#pragma once

// The bench of quillor-cli provision as a process: simulated adapters on pseudo-terminals, one per port,
// linked as COM1, COM2, ... into a temporary port map; the CSV record it writes, what it prints and exits
// with. QUILLOR_CLI names the tool.

#include "adaptersim.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <optional>

namespace provisionbench {

inline const QByteArray kProfile =
    R"({"format": "quillor-profile", "version": 1, "auto": true, "detect": false,
    "dip": true, "reconnect": true, "discover": false, "pin": "4711", "role": "slave", "baud": 19200,
    "parity": "none", "stop": 1, "flow": false})";
inline const QByteArray kHeader = "time,port,address,name,pin,result,seconds,profile,pinfile,module";
inline const QByteArray kPinFileHeader =
    "time,port,address,name,pin,result,seconds,profile,pinfile"; // before the module column
inline const QByteArray kOlderHeader =
    "time,port,address,name,pin,result,seconds,profile"; // before the pinfile column

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QByteArray addressOf(int unit) {
    return QByteArray("00:1A:7D:DA:71:") + QByteArray::number(unit, 16).rightJustified(2, '0').toUpper();
}

class Bench {
public:
    Bench() {
        profile = dir.filePath(QStringLiteral("profile.json"));
        record = dir.filePath(QStringLiteral("record.csv"));
        write(profile, kProfile);
    }

    // An adapter in slot, with its own address, on no COM number; one there before is gone first.
    sim::AdapterSim &adapter(int slot, int unit) {
        auto &s = sims[slot];
        s.reset();
        s = std::make_unique<sim::AdapterSim>();
        s->setParam("ADDRESS", addressOf(unit));
        return *s;
    }
    // An adapter on COM<port>, with its own address; one there before is gone first.
    sim::AdapterSim &plug(int port, int unit) {
        sim::AdapterSim &s = adapter(port, unit);
        if (!s.linkAs(mapDir.path(), port))
            qFatal("cannot link COM%d", port);
        return s;
    }
    // The cable with the adapter of slot in the USB socket named so, as udev links it into by-path; without
    // a slot, out of the socket.
    void intoSocket(const QString &socket, std::optional<int> slot) {
        const QString link = QDir(byPath.path()).filePath(socket);
        QFile::remove(link);
        if (slot && !QFile::link(sims.at(*slot)->devicePath(), link))
            qFatal("cannot link %s", qPrintable(link));
    }
    sim::AdapterSim &at(int port) { return *sims.at(port); }

    // The operator takes COM1's adapter off the cable and, once the station has seen it go, puts on the next
    // one, whose unit then ends ok. What the tool said meanwhile is added to err.
    void takeOffAndPlug(QProcess &p, int unit, QByteArray *err = nullptr) {
        sims[1]->hangUp();
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += p.readAllStandardError()).contains("The adapter is gone"), 30000);
        plug(1, unit);
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(addressOf(unit)).value(5), QByteArray("ok"), 30000);
        if (err)
            *err += said;
    }

    QStringList args(const QString &ports, const QStringList &more = {}) const {
        return QStringList{QStringLiteral("provision"),  profile,
                           QStringLiteral("--ports"),    ports,
                           QStringLiteral("--name"),     QStringLiteral("CAB-{n:03}"),
                           QStringLiteral("--record"),   record,
                           QStringLiteral("--port-map"), mapDir.path()} +
               more;
    }

    // more: further variables of its environment, such as its own XDG_DATA_HOME.
    void start(QProcess &p, const QStringList &args, bool realTimings = false,
               const QMap<QString, QString> &more = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            env.insert(it.key(), it.value());
        if (!realTimings)
            env.insert(QStringLiteral("QUILLOR_CLI_TEST_TIMINGS"), QStringLiteral("fast"));
        // The sockets are the test's, not the machine's.
        env.insert(QStringLiteral("QUILLOR_SERIAL_BY_PATH"), byPath.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUILLOR_CLI), args);
        if (!p.waitForStarted())
            qFatal("quillor-cli did not start");
    }

    static Run finish(QProcess &p) {
        if (!p.waitForFinished(120000))
            qWarning("quillor-cli did not finish");
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }

    Run run(const QStringList &args, const QMap<QString, QString> &more = {}) const {
        QProcess p;
        start(p, args, false, more);
        return finish(p);
    }

    static void write(const QString &path, const QByteArray &bytes) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    }

    QByteArray recordText() const {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The record's rows as fields, the header checked.
    QList<QList<QByteArray>> rows() const {
        QList<QByteArray> lines = recordText().split('\n');
        if (lines.isEmpty() || lines.first() != kHeader || !lines.last().isEmpty())
            return {{"(not a complete record)"}};
        QList<QList<QByteArray>> out;
        for (qsizetype i = 1; i + 1 < lines.size(); ++i)
            out << fields(lines[i]);
        return out;
    }
    // One CSV line's fields, quotes undone.
    static QList<QByteArray> fields(const QByteArray &line) {
        QList<QByteArray> out{{}};
        bool quoted = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted && c == '"' && line.mid(i + 1, 1) == "\"") {
                out.last() += c;
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                out << QByteArray();
            } else {
                out.last() += c;
            }
        }
        return out;
    }
    QList<QByteArray> rowOf(const QByteArray &address) const {
        for (const QList<QByteArray> &r : rows()) {
            if (r.value(2) == address)
                return r;
        }
        return {};
    }

    static QList<QByteArray> setCommands(const sim::AdapterSim &s) {
        QList<QByteArray> out;
        for (const QByteArray &c : s.commands()) {
            if (!c.endsWith("=?") && c != "ECHO=N" && c != "AT")
                out << c;
        }
        return out;
    }

    QTemporaryDir dir;
    QTemporaryDir mapDir;
    QTemporaryDir byPath; // the USB sockets: links named as in /dev/serial/by-path
    QString profile;
    QString record;
    std::map<int, std::unique_ptr<sim::AdapterSim>> sims;
};

// Every line of the log starts with its port; no PIN shows anywhere.
inline void checkOutput(const Run &r, const QList<QByteArray> &pins = {"4711", "1234"}) {
    for (const QByteArray &line : r.err.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(line.startsWith("COM") || line.startsWith("quillor-cli: "), line.constData());
    }
    for (const QByteArray &pin : pins) {
        QVERIFY2(!r.out.contains(pin), r.out.constData());
        QVERIFY2(!r.err.contains(pin), r.err.constData());
    }
}

} // namespace provisionbench
