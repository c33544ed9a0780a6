// The adapter session without a front end, against the simulated adapter on a pseudo-terminal: nothing the
// remote device sends around a connect or disconnect notice is thrown away, however the bytes are cut into
// chunks and whenever they arrive.

#include "adaptersession.h"
#include "adaptersim.h"
#include "capturefile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <utility>

namespace {

const QByteArray kPeer = "00:12:6F:AB:CD:EF";

// Keeps the session's log and failures; a test may act at the moment a given entry is logged, in the middle
// of the handling of a received chunk.
class Recorder {
public:
    explicit Recorder(AdapterSession &session) {
        QObject::connect(&session, &AdapterSession::logEntry, &session, [this](QByteArrayView entry) {
            const QString text = QString::fromUtf8(entry).mid(22); // past "[YYYY/MM/DD HH:MM:SS] "
            log << text;
            if (act && text.endsWith(actAt))
                std::exchange(act, nullptr)();
        });
        QObject::connect(&session, &AdapterSession::handlingFailed, &session,
                         [this](const QString &message) { failures << message; });
    }

    QStringList log;
    QStringList failures;
    QString actAt; // the end of the log text that triggers act, once
    std::function<void()> act;
};

QByteArray fileContent(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

QByteArray asFile(const QList<QByteArray> &lines) {
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + "\r\n";
    return out;
}

class SessionFixture {
public:
    SessionFixture() {
        sim.linkAs(mapDir.path(), 1);
        LineSettings settings;
        settings.portNum = 1;
        if (session.open(settings) != AdapterSession::OpenResult::Ready)
            qFatal("the simulated adapter did not answer");
    }

    // Sends bytes as the remote side would and waits until the pseudo-terminal holds them, unread: the
    // session is busy handling an earlier chunk meanwhile.
    void sendWhileBusy(const QByteArray &bytes) {
        sim.sendRaw(bytes);
        QVERIFY(sim.waitOutputIdle(5000));
        QThread::msleep(50);
    }

    QString capture(int n) const {
        return captureDir.filePath(CaptureFile::fileName(QDate::currentDate(), n));
    }

    QTemporaryDir mapDir;
    QTemporaryDir captureDir;
    sim::AdapterSim sim;
    AdapterSession session{Timings::fast(), mapDir.path(), CaptureFolder(captureDir.path())};
    Recorder host{session};
};

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void firstDataBehindTheConnectNotice();
    void reconnectRightAfterTheDisconnect();
};

// The remote device's first lines arrive while the session handles the chunk that holds the connect notice:
// they wait in the port, and must reach the file.
void TestSession::firstDataBehindTheConnectNotice() {
    SessionFixture f;
    const QList<QByteArray> first = {"first line", "second line", "third line"};
    f.host.actAt = QStringLiteral("Receive Message \nhello"); // lines after the first begin with LF
    f.host.act = [&] {
        for (const QByteArray &line : first)
            f.sendWhileBusy(line + "\r\n");
    };
    f.sim.sendRaw("hello\r\nCONNECT : " + kPeer + "\r\n");
    QTRY_COMPARE(fileContent(f.capture(1)), asFile(first));
    QVERIFY(!f.host.act);
    QVERIFY(f.host.failures.isEmpty());
}

// A disconnect followed at once by the next connection and its data gives a second, complete file.
void TestSession::reconnectRightAfterTheDisconnect() {
    SessionFixture f;
    const QList<QByteArray> second = {"again one", "again two"};
    f.sim.remoteConnect(kPeer);
    f.sim.remoteLines({"only line"});
    f.host.actAt = QStringLiteral("Disconnect");
    f.host.act = [&] { f.sendWhileBusy("CONNECT : " + kPeer + "\r\n" + asFile(second)); };
    f.sim.remoteDisconnect(kPeer);
    QTRY_COMPARE(fileContent(f.capture(2)), asFile(second));
    QCOMPARE(fileContent(f.capture(1)), asFile({"only line"}));
    QVERIFY(f.session.link().inDataMode());
    QVERIFY(f.host.failures.isEmpty());
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
