// quillor-cli provision run in-process, with the port layer's backend replaced where a device has to
// misbehave in a way a pseudo-terminal can't: a cable whose CTS stays low, so that what is written never
// leaves.

#include "adaptersim.h"
#include "cli.h"
#include "vacommbackend.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

const QByteArray kProfile = R"({"format": "quillor-profile", "version": 1, "auto": true, "role": "slave"})";

QByteArray addressOf(int unit) {
    return QByteArray("00:1A:7D:DA:71:0") + QByteArray::number(unit);
}

// The platform's backend, but on one device: once the bytes written since it opened hold the trigger, nothing
// more leaves and the output queue only grows.
class StuckBackend final : public VaCommBackend {
public:
    StuckBackend(std::unique_ptr<VaCommBackend> real, const QString &stuckDevice, const QByteArray &trigger)
        : m_real(std::move(real)), m_stuckDevice(stuckDevice), m_trigger(trigger) {}

    QString open(const QString &device, const LineSettings &settings) override {
        m_stuck = QFileInfo(device).canonicalFilePath() == m_stuckDevice;
        m_written.clear();
        m_held = 0;
        return m_real->open(device, settings);
    }
    void close() override {
        m_held = 0;
        m_real->close();
    }
    bool isOpen() const override { return m_real->isOpen(); }
    qint64 bytesToWrite() const override { return m_held + m_real->bytesToWrite(); }
    void waitForBytesWritten(int ms) override {
        if (m_held > 0)
            QThread::msleep(static_cast<unsigned long>(qMin(ms, 20)));
        else
            m_real->waitForBytesWritten(ms);
    }
    void write(const QByteArray &bytes) override {
        if (m_stuck && (m_held > 0 || (m_written += bytes).contains(m_trigger))) {
            m_held += bytes.size();
            return;
        }
        m_real->write(bytes);
    }
    void purgeOutput() override { m_real->purgeOutput(); }
    void waitForReceived(int ms) override { m_real->waitForReceived(ms); }

private:
    std::unique_ptr<VaCommBackend> m_real;
    QString m_stuckDevice;
    QByteArray m_trigger;
    bool m_stuck = false;
    QByteArray m_written;
    qint64 m_held = 0;
};

struct Row {
    QString name;
    QString result;
};

// The record's rows by address; the result may be quoted.
QMap<QByteArray, Row> recordRows(const QString &path) {
    QFile f(path);
    QMap<QByteArray, Row> rows;
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(',');
        if (fields.size() >= 6)
            rows.insert(fields[2], {QString::fromUtf8(fields[3]), QString::fromUtf8(fields[5])});
    }
    return rows;
}

} // namespace

class TestStation : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { setVaCommBackendMaker({}); }
    void stuckPortFailsItsUnitOnly_data();
    void stuckPortFailsItsUnitOnly();
};

void TestStation::stuckPortFailsItsUnitOnly_data() {
    QTest::addColumn<bool>("once");
    QTest::newRow("--once") << true;
    // A batch: the station goes on to wait for its next adapter once the failed one is taken away.
    QTest::newRow("batch") << false;
}

void TestStation::stuckPortFailsItsUnitOnly() {
    QFETCH(bool, once);
    QTemporaryDir mapDir;
    QTemporaryDir dir;
    sim::AdapterSim healthy;
    sim::AdapterSim stuck;
    healthy.setParam("ADDRESS", addressOf(1));
    stuck.setParam("ADDRESS", addressOf(2));
    QVERIFY(healthy.linkAs(mapDir.path(), 1));
    QVERIFY(stuck.linkAs(mapDir.path(), 2));
    const QString stuckDevice = QFileInfo(stuck.devicePath()).canonicalFilePath();
    setVaCommBackendMaker([stuckDevice](QObject *owner, VaCommBackend::Events events) {
        return std::make_unique<StuckBackend>(makeVaCommBackend(owner, std::move(events)), stuckDevice,
                                              QByteArray("NAME=CAB"));
    });
    const QString profile = dir.filePath(QStringLiteral("profile.json"));
    const QString record = dir.filePath(QStringLiteral("record.csv"));
    {
        QFile f(profile);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(kProfile) == kProfile.size());
    }

    QString outText;
    QString errText;
    QTextStream out(&outText);
    QTextStream err(&errText);
    Timings timings = Timings::fast();
    timings.outputQueueBytes = 4; // a command's line end fits; the stuck queue is full within a command
    timings.writeTimeoutMs = 300;
    CliContext context{out, err, timings, mapDir.path()};
    // In a batch, the operator takes each adapter off its cable once its row holds its result.
    QTimer operatorHand;
    QSet<QByteArray> takenOff;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        const QMap<QByteArray, Row> rows = recordRows(record);
        for (const auto &[address, adapter] : {std::pair{addressOf(1), &healthy}, {addressOf(2), &stuck}}) {
            const QString result = rows.value(address).result;
            if (!takenOff.contains(address) && !result.isEmpty() &&
                result != QLatin1String("failed: interrupted")) {
                takenOff.insert(address);
                adapter->setFault(sim::Fault::Silent); // the cable stays, with nothing on it
            }
        }
    });
    if (!once)
        operatorHand.start(50);
    const int status =
        runCli(QStringList{"quillor-cli", "provision", profile, "--ports", "COM1,COM2", "--name",
                           "CAB-{n:03}", "--record", record, "--wait", once ? "20" : "2"} +
                   (once ? QStringList{"--once"} : QStringList{}),
               context);
    operatorHand.stop();
    out.flush();
    err.flush();

    // The process lives on; the stuck unit failed with the port's reason, the other one was provisioned.
    QVERIFY2(status == 1, qPrintable(errText.right(3000)));
    const QMap<QByteArray, Row> rows = recordRows(record);
    QCOMPARE(rows.value(addressOf(1)).result, QStringLiteral("ok"));
    QCOMPARE(healthy.param("NAME"), rows.value(addressOf(1)).name.toLatin1());
    const QString failed = rows.value(addressOf(2)).result;
    QVERIFY2(failed.startsWith(QLatin1String("failed: ")) &&
                 failed.contains(QLatin1String("Output buffer is full")),
             qPrintable(failed));
    QVERIFY2(
        outText.contains(QStringLiteral("COM2: %1 %2 %3")
                             .arg(QString::fromLatin1(addressOf(2)), rows.value(addressOf(2)).name, failed)),
        qPrintable(outText));
    if (!once) {
        // The stuck station saw its adapter go, after its failure, and waited for the next one until --wait
        // ended it.
        const QStringList lines = errText.split(QLatin1Char('\n'));
        qsizetype failedAt = -1;
        qsizetype goneAt = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith(QLatin1String("COM2: ")))
                continue;
            if (failedAt < 0 && lines[i].contains(QLatin1String("Output buffer is full")))
                failedAt = i;
            else if (failedAt >= 0 && lines[i].endsWith(QLatin1String("] The adapter is gone")))
                goneAt = i;
        }
        QVERIFY2(failedAt >= 0 && goneAt > failedAt, qPrintable(errText));
    }
    QVERIFY2(outText.contains(QStringLiteral("COM1: %1 %2 ok")
                                  .arg(QString::fromLatin1(addressOf(1)), rows.value(addressOf(1)).name)),
             qPrintable(outText));
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
