// The serial port on the Win32 communications API against a model of real USB serial drivers (drivermodel.h)
// put behind the backend's seam: writes that pend, output held by CTS, removals with the errors drivers give,
// cancellations that end late or never, reads that end at once, a long burst. Each row checks that nothing
// received is lost or reordered, nothing written is lost or sent twice, a removal is reported once, the port
// closes within a bound and its handle is released, and the I/O thread does not spin.

#include "drivermodel.h"
#include "porterrors.h"
#include "vacomm.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(DriverModel::Op)
Q_DECLARE_METATYPE(DriverModel::Cancel)

namespace {

constexpr DWORD kNoSuchDevice = 433; // ERROR_NO_SUCH_DEVICE, which mingw-w64's headers lack
constexpr int kCloseBoundMs = 3000;  // generous: a close waits for cancellations a bounded time

// Bytes that show loss and reordering: a seeded sequence cut into chunks of 1 to maxChunk bytes, most small.
QList<QByteArray> chunksOf(int total, int maxChunk, quint32 seed) {
    QRandomGenerator random(seed);
    QList<QByteArray> chunks;
    for (int left = total; left > 0;) {
        const int bits = random.bounded(13); // sizes spread over 1 .. 4096 by their order of magnitude
        const int size = std::min({left, maxChunk, 1 + random.bounded(1 << bits)});
        QByteArray chunk(size, Qt::Uninitialized);
        for (char &c : chunk)
            c = static_cast<char>(random.bounded(256));
        chunks.append(chunk);
        left -= size;
    }
    return chunks;
}

QByteArray joined(const QList<QByteArray> &chunks) {
    QByteArray all;
    for (const QByteArray &chunk : chunks)
        all += chunk;
    return all;
}

// A VaComm whose backend calls the model, opened.
struct Rig {
    explicit Rig(const DriverModel::Config &config, bool ctsFlow = false)
        : model(std::make_shared<DriverModel>(config)) {
        useWin32Serial(model);
        comm = std::make_unique<VaComm>(Timings::fast(), QString());
        useWin32Serial(nullptr);
        LineSettings settings;
        settings.device = QStringLiteral("COM7");
        settings.outCtsFlow = ctsFlow;
        comm->setSettings(settings);
        comm->open();
        QObject::connect(comm.get(), &VaComm::received, [this](const QByteArray &b) { received += b; });
    }

    // Closes within the bound, releasing the handle, and without waiting for ever on the driver.
    bool closes(QString *why) {
        QElapsedTimer timer;
        timer.start();
        comm->close();
        const qint64 took = timer.elapsed();
        if (comm->isOpen())
            *why = QStringLiteral("still open");
        else if (took > kCloseBoundMs)
            *why = QStringLiteral("the close took %1 ms").arg(took);
        else if (!model->closed())
            *why = QStringLiteral("the handle was not closed");
        else if (model->waitedWithoutLimit())
            *why = QStringLiteral("the close waited without limit on an operation that never ended");
        return why->isEmpty();
    }

    std::shared_ptr<DriverModel> model;
    std::unique_ptr<VaComm> comm;
    QByteArray received;
};

#define VERIFY_CLOSES(rig)                                                                                   \
    do {                                                                                                     \
        QString why;                                                                                         \
        QVERIFY2((rig).closes(&why), qPrintable(why));                                                       \
    } while (false)

} // namespace

class TestVaCommDriver : public QObject {
    Q_OBJECT

private slots:
    // Traffic both ways through a driver of each kind.
    void traffic_data() {
        QTest::addColumn<int>("writeDelayMs");
        QTest::addColumn<int>("readDelayMs");
        QTest::addColumn<bool>("readsAtOnce");
        QTest::addColumn<int>("ctsRisesAfterMs"); // -1: CTS is high; 0: it never rises
        QTest::addColumn<int>("inputBytes");
        QTest::addColumn<int>("outputBytes");
        QTest::addColumn<int>("mostCallsDuringAWrite"); // -1: not counted
        QTest::addColumn<bool>("writeTimesOut");
        QTest::newRow("every write pends and ends 5 ms later")
            << 5 << -1 << false << -1 << 20000 << 20000 << -1 << false;
        QTest::newRow("CTS held low rises after 2 s, a write pending meanwhile")
            << -1 << -1 << false << 2000 << 0 << 2000 << 10 << false;
        QTest::newRow("CTS that never rises") << -1 << -1 << false << 0 << 0 << 3000 << 10 << true;
        QTest::newRow("reads end at once with what is queued ({MAXDWORD,0,0})")
            << -1 << -1 << true << -1 << 20000 << 5000 << -1 << false;
        QTest::newRow("a burst of 100,000 bytes in chunks of 1 to 4,096, reads and writes pending")
            << 1 << 1 << false << -1 << 100000 << 10000 << -1 << false;
    }
    void traffic() {
        QFETCH(int, writeDelayMs);
        QFETCH(int, readDelayMs);
        QFETCH(bool, readsAtOnce);
        QFETCH(int, ctsRisesAfterMs);
        QFETCH(int, inputBytes);
        QFETCH(int, outputBytes);
        QFETCH(int, mostCallsDuringAWrite);
        QFETCH(bool, writeTimesOut);
        DriverModel::Config config;
        config.writeDelayMs = writeDelayMs;
        config.readDelayMs = readDelayMs;
        config.readsAtOnce = readsAtOnce;
        config.ctsHigh = ctsRisesAfterMs < 0;
        Rig rig(config, ctsRisesAfterMs >= 0);
        QSignalSpy lost(rig.comm.get(), &VaComm::lost);

        const QList<QByteArray> input = chunksOf(inputBytes, 4096, 1);
        rig.model->receiveLater(input, 1);
        // Written in pieces of up to 1000 bytes, each while the one before may still pend.
        const QList<QByteArray> output = chunksOf(outputBytes, 1000, 2);
        QByteArray written;
        bool timedOut = false;
        if (ctsRisesAfterMs > 0)
            rig.model->setCtsAfter(ctsRisesAfterMs);
        for (const QByteArray &piece : output) {
            try {
                rig.comm->writeText(piece);
                written += piece;
                if (ctsRisesAfterMs >= 0 &&
                    written.size() == piece.size()) // the rest is written while it pends
                    QVERIFY(rig.model->waitForPending(DriverModel::Op::Write, 5000));
            } catch (const EVaCommError &) {
                timedOut = true;
                break;
            }
        }
        QCOMPARE(timedOut, writeTimesOut);
        if (mostCallsDuringAWrite >= 0) {
            // No busy loop: the calls on the driver while one write pended (2 s and more) are counted.
            if (!writeTimesOut)
                QTRY_VERIFY_WITH_TIMEOUT(!rig.model->sent().isEmpty(), 10000);
            const int calls = rig.model->mostCallsDuringOnePendingWrite();
            qInfo("%d calls on the driver while one write pended", calls);
            QVERIFY2(calls <= mostCallsDuringAWrite,
                     qPrintable(QStringLiteral("%1 calls while one write pended").arg(calls)));
        }

        const QByteArray expectedIn = joined(input);
        (void)QTest::qWaitFor([&] { return rig.received.size() >= expectedIn.size(); }, 60000);
        QVERIFY2(rig.received == expectedIn, qPrintable(QStringLiteral("%1 of %2 bytes received, %3 in order")
                                                            .arg(rig.received.size())
                                                            .arg(expectedIn.size())
                                                            .arg(expectedIn.startsWith(rig.received))));
        if (writeTimesOut) {
            QVERIFY(rig.model->sent().isEmpty()); // CTS never rose: nothing went out
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig.model->sent().size() >= written.size(), 60000);
            QVERIFY2(rig.model->sent() == written, "what was written went out lost, twice or out of order");
        }
        QCOMPARE(lost.count(), 0);
        VERIFY_CLOSES(rig);
    }

    // The adapter unplugged while an operation pends: the driver ends it with its error, and every call
    // afterwards fails with ERROR_INVALID_HANDLE.
    void unplug_data() {
        QTest::addColumn<DriverModel::Op>("pending");
        QTest::addColumn<int>("error");
        const struct {
            DriverModel::Op op;
            const char *name;
        } ops[] = {{DriverModel::Op::Read, "read"},
                   {DriverModel::Op::Write, "write"},
                   {DriverModel::Op::Wait, "wait"}};
        const struct {
            DWORD code;
            const char *name;
        } errors[] = {{ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE"},
                      {ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED"},
                      {ERROR_BAD_COMMAND, "ERROR_BAD_COMMAND"},
                      {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
                      {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED"},
                      {kNoSuchDevice, "ERROR_NO_SUCH_DEVICE"}};
        for (const auto &op : ops)
            for (const auto &error : errors)
                QTest::addRow("pending %s ends with %s", op.name, error.name)
                    << op.op << static_cast<int>(error.code);
    }
    void unplug() {
        QFETCH(DriverModel::Op, pending);
        QFETCH(int, error);
        DriverModel::Config config;
        config.holdReads = pending == DriverModel::Op::Read;
        config.ctsHigh = pending != DriverModel::Op::Write;
        Rig rig(config, pending == DriverModel::Op::Write);
        QSignalSpy lost(rig.comm.get(), &VaComm::lost);
        if (pending == DriverModel::Op::Read)
            rig.model->receive("x"); // the wait ends, and the read of it stays pending
        if (pending == DriverModel::Op::Write)
            rig.comm->writeText("AT\r\n"); // held by CTS
        QVERIFY(rig.model->waitForPending(pending, 5000));

        rig.model->unplug(static_cast<DWORD>(error));
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
        QVERIFY(!lost.first().first().toString().isEmpty());
        // Once gone, the I/O thread stops calling the driver: at most a few calls after the removal.
        const qint64 calls = rig.model->callsSinceRemoval();
        QVERIFY2(calls <= 10, qPrintable(QStringLiteral("%1 calls after the removal").arg(calls)));
        rig.comm->writeText("AT\r\n"); // a write after the loss neither throws nor goes anywhere
        VERIFY_CLOSES(rig);
        QCOMPARE(lost.count(), 1);
        QVERIFY(rig.model->sent().isEmpty());
    }

    // The close cancels a pending wait and a write held by CTS; the driver ends the cancellation at once,
    // late, or never. The close still returns within a bound and releases the handle.
    void cancellation_data() {
        QTest::addColumn<DriverModel::Cancel>("cancel");
        QTest::addColumn<int>("lateMs");
        QTest::newRow("at once") << DriverModel::Cancel::Prompt << 0;
        QTest::newRow("300 ms late") << DriverModel::Cancel::Late << 300;
        QTest::newRow("5 s late, after the close") << DriverModel::Cancel::Late << 5000;
        QTest::newRow("never") << DriverModel::Cancel::Never << 0;
    }
    void cancellation() {
        QFETCH(DriverModel::Cancel, cancel);
        QFETCH(int, lateMs);
        DriverModel::Config config;
        config.ctsHigh = false;
        config.cancel = cancel;
        config.cancelLateMs = lateMs;
        Rig rig(config, true);
        rig.model->receive("before");
        QTRY_COMPARE_WITH_TIMEOUT(rig.received, QByteArray("before"), 5000);
        rig.comm->writeText("AT\r\n");
        QVERIFY(rig.model->waitForPending(DriverModel::Op::Write, 5000));
        QVERIFY(rig.model->waitForPending(DriverModel::Op::Wait, 5000));
        VERIFY_CLOSES(rig);
        if (cancel == DriverModel::Cancel::Late) // a late end writes into what the port left to the driver
            QTRY_COMPARE_WITH_TIMEOUT(rig.model->lateCompletions(), 2, 10000);
        QVERIFY(rig.model->sent().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVaCommDriver)
#include "tst_vacomm_driver.moc"
