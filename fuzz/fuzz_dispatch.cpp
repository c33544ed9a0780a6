// Drives the received-line dispatch of CommandLink with arbitrary lines and checks data mode, the capture
// file, the log and the response buffer after every line.
//
// Input layout: the first byte chooses the capture folder (low two bits: 0 or 1 a fresh empty folder, 2 a
// folder that does not exist, 3 a path that is a plain file; bit 2: the first capture name of the day is
// already taken by a directory). The rest is split at '\n' into lines; a line that is the single byte 0xFF
// closes the port instead of being handled.
#include "commandlink.h"
#include "errors.h"
#include "filterprintable.h"
#include "linesplitter.h"
#include "linkhost.h"
#include "timings.h"
#include "vacomm.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

class RecordingHost : public LinkHost {
public:
    void AddLog(const QString &text) override { log.append(text); }
    void disableParamButtons() override { ++disabled; }

    QStringList log;
    int disabled = 0;
};

// Lives for the whole run: the application object and the scratch folder that capture files go to.
struct Environment {
    int argc = 1;
    char name[14] = "fuzz_dispatch";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir root;

    QString captureFolder() const { return root.filePath(QStringLiteral("capture")); }
    QString missingFolder() const { return root.filePath(QStringLiteral("missing")); }
    QString plainFile() const { return root.filePath(QStringLiteral("plain")); }

    static Environment &get() {
        static Environment environment;
        return environment;
    }

    // Empties the capture folder so that files do not pile up from one input to the next.
    void prepare() {
        check(root.isValid());
        QDir(captureFolder()).removeRecursively();
        check(QDir().mkpath(captureFolder()));
        QDir(missingFolder()).removeRecursively();
        if (!QFileInfo::exists(plainFile())) {
            QFile f(plainFile());
            check(f.open(QIODevice::WriteOnly));
        }
    }
};

bool allPrintable(const QByteArray &bytes) {
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7F)
            return false;
    }
    return true;
}

qint64 fileSize(const QString &path) {
    return QFileInfo(path).size();
}

class Run {
public:
    Run(CommandLink &link, RecordingHost &host) : m_link(link), m_host(host) {}

    void handle(const QByteArray &line) {
        const bool wasDataMode = m_link.bDataMode();
        const qsizetype logBefore = m_host.log.size();
        const qint64 sizeBefore = m_fileOpened ? fileSize(m_filePath) : -1;
        bool threw = false;
        try {
            m_link.VaCapture1Message(line);
        } catch (const QuillorError &) {
            threw = true;
        }
        check(allPrintable(m_link.sResultString()));

        if (wasDataMode && line.contains("DISCONNECT :")) {
            check(!m_link.bDataMode());
            countError(threw);
            endConnection();
        } else if (wasDataMode) {
            check(m_link.bDataMode());
            countError(threw);
            const QByteArray written = FilterPrintable(line) + "\r\n";
            m_expected += written;
            const QString logged = QStringLiteral("Write Data : ") + QString::fromLatin1(line);
            bool inLog = false;
            for (qsizetype i = logBefore; i < m_host.log.size(); ++i)
                inLog = inLog || m_host.log.at(i) == logged;
            const bool inFile = m_fileOpened && fileSize(m_filePath) == sizeBefore + written.size();
            check(inLog || inFile);
        } else if (line.contains("CONNECT :")) {
            check(m_link.bDataMode());
            m_fileOpened = m_link.captureFile().isOpen();
            m_filePath = m_link.captureFile().path();
            m_expected.clear();
            m_errors = 0;
            // A capture file that could not be created is reported, once.
            check(m_fileOpened != threw);
            countError(threw);
        } else {
            check(!m_link.bDataMode());
            check(!threw); // only the capture file raises errors
        }
    }

    void closePort() {
        const bool wasDataMode = m_link.bDataMode();
        m_link.portClosed();
        check(!m_link.bDataMode());
        check(!m_link.captureFile().isOpen());
        if (wasDataMode)
            endConnection();
    }

private:
    void countError(bool threw) {
        if (threw)
            ++m_errors;
        check(m_errors <= 1);
    }

    void endConnection() {
        check(!m_link.captureFile().isOpen());
        if (m_fileOpened) {
            QFile f(m_filePath);
            check(f.open(QIODevice::ReadOnly));
            check(f.readAll() == m_expected);
        }
        m_fileOpened = false;
        m_filePath.clear();
        m_expected.clear();
        m_errors = 0;
    }

    CommandLink &m_link;
    RecordingHost &m_host;
    bool m_fileOpened = false;
    QString m_filePath;
    QByteArray m_expected;
    int m_errors = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment &env = Environment::get();
    env.prepare();

    const uint8_t flags = size > 0 ? data[0] : 0;
    QString folder = env.captureFolder();
    if ((flags & 3) == 2)
        folder = env.missingFolder();
    else if ((flags & 3) == 3)
        folder = env.plainFile();
    else if (flags & 4)
        check(QDir(folder).mkdir(CaptureFile::fileName(QDate::currentDate(), 1)));

    const Timings timings = Timings::fast();
    VaComm comm(timings, QString()); // never opened: writes and purges do nothing
    LineSplitter splitter;
    RecordingHost host;
    {
        CommandLink link(comm, splitter, host, timings, folder);
        Run run(link, host);
        const QByteArray body =
            size > 1 ? QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1))
                     : QByteArray();
        const QList<QByteArray> lines = body.split('\n');
        for (const QByteArray &line : lines) {
            if (line == "\xFF")
                run.closePort();
            else
                run.handle(line);
        }
        run.closePort(); // checks the file of a connection still open
    }
    return 0;
}
