// Drives the received-line sorting of CommandLink with arbitrary lines and checks data mode, the capture
// file, the log and the response buffer after every line.
//
// Input layout: the first byte chooses the capture folder (low two bits: 0 or 1 an empty folder, 2 a folder
// that does not exist, 3 a path that is a plain file; bit 2: the first capture name of the day is already
// taken by a directory). The rest is split at '\n' into lines; a line that is the single byte 0xFF closes the
// port instead of being handled. An input ends after kMaxLines lines or its kMaxConnections-th connection.
#include "commandlink.h"
#include "errors.h"
#include "filterprintable.h"
#include "timings.h"
#include "vacomm.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// What the link tells, as it tells it.
class Recorder {
public:
    void listen(CommandLink &link) {
        QObject::connect(&link, &CommandLink::logged, &link,
                         [this](QLatin1String prefix, QByteArrayView bytes) {
                             log.append(prefix + QString::fromLatin1(bytes));
                         });
        QObject::connect(&link, &CommandLink::loggedText, &link,
                         [this](const QString &text) { log.append(text); });
        QObject::connect(&link, &CommandLink::remoteConnected, &link, [this] { ++disabled; });
        QObject::connect(&link, &CommandLink::handlingFailed, &link, [this] { ++failures; });
    }

    QStringList log;
    int disabled = 0;
    int failures = 0;
};

// Every data line is a write to a capture file and every connection a file made, read back and removed: these
// bound what one execution costs.
constexpr qsizetype kMaxLines = 32;
constexpr int kMaxConnections = 3;

// Lives for the whole run: the application object, the port, the recorder and the scratch folders
// that capture files go to. Each input gets a link of its own (a plain object, cheap to make, whose capture
// file keeps its last name after closing) and leaves everything else as it found it: libFuzzer runs an input
// that allocates more than it frees a second time, looking for a leak.
struct Environment {
    enum Folder { Empty, Taken, Missing, PlainFile, FolderCount };

    int argc = 1;
    char name[14] = "fuzz_dispatch";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir root;
    const Timings timings = Timings::fast();
    VaComm comm{timings, QString()}; // never opened: writes and purges do nothing
    Recorder host;
    std::array<QString, FolderCount> folders;

    Environment() {
        check(root.isValid());
        folders = {root.filePath(QStringLiteral("capture")), root.filePath(QStringLiteral("taken")),
                   root.filePath(QStringLiteral("missing")), root.filePath(QStringLiteral("plain"))};
        check(QDir().mkpath(folders[Empty]));
        check(QDir().mkpath(folders[Taken]));
        QFile plain(folders[PlainFile]);
        check(plain.open(QIODevice::WriteOnly));
    }

    static Environment &get() {
        static Environment environment;
        return environment;
    }

    void prepare(Folder f) {
        if (f == Taken) {
            // Read anew each time: the date may change during a run.
            const QString taken =
                QDir(folders[Taken]).filePath(CaptureFile::fileName(QDate::currentDate(), 1));
            check(QFileInfo(taken).isDir() || QDir().mkdir(taken));
        }
    }

    // Removes what the input left behind: the capture files it made, the missing folder if something made it,
    // the lines of the log.
    void cleanUp(Folder f, const QStringList &files) {
        for (const QString &file : files)
            check(QFile::remove(file));
        if (f == Missing && QFileInfo::exists(folders[Missing]))
            QDir(folders[Missing]).removeRecursively();
        host.log.clear();
        host.disabled = 0;
        host.failures = 0;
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

// entry == "Write Data : " + the line as Latin-1
bool isWriteData(const QString &entry, const QByteArray &line) {
    const QLatin1StringView prefix("Write Data : ");
    return entry.size() == prefix.size() + line.size() && entry.startsWith(prefix) &&
           QStringView(entry).sliced(prefix.size()) == QLatin1StringView(line);
}

qint64 fileSize(const QString &path) {
    return QFileInfo(path).size();
}

class Run {
public:
    Run(CommandLink &link, Recorder &host) : m_link(link), m_host(host) {}

    void handle(const QByteArray &line) {
        const bool wasDataMode = m_link.inDataMode();
        const qsizetype logBefore = m_host.log.size();
        const int failuresBefore = m_host.failures;
        m_link.sortLine(line);
        const bool failed = m_host.failures != failuresBefore;
        check(allPrintable(m_link.replyText()));

        if (wasDataMode && line.contains("DISCONNECT :")) {
            check(!m_link.inDataMode());
            countError(failed);
            endConnection();
        } else if (wasDataMode) {
            check(m_link.inDataMode());
            countError(failed);
            const QByteArray written = FilterPrintable(line) + "\r\n";
            m_expected += written;
            bool inLog = false;
            for (qsizetype i = logBefore; i < m_host.log.size(); ++i)
                inLog = inLog || isWriteData(m_host.log.at(i), line);
            // Logged, or else already in the file (which holds nothing but the lines of this connection).
            check(inLog || (m_fileOpened && fileSize(m_filePath) == m_expected.size()));
        } else if (line.contains("CONNECT :")) {
            check(m_link.inDataMode());
            ++m_connections;
            m_fileOpened = m_link.captureFile().isOpen();
            m_filePath = m_link.captureFile().path();
            if (m_fileOpened)
                m_created << m_filePath;
            m_expected.clear();
            m_errors = 0;
            // A capture file that could not be created is reported, once.
            check(m_fileOpened != failed);
            countError(failed);
        } else {
            check(!m_link.inDataMode());
            check(!failed); // only the capture file fails
        }
    }

    void closePort() {
        const bool wasDataMode = m_link.inDataMode();
        m_link.portClosed();
        check(!m_link.inDataMode());
        check(!m_link.captureFile().isOpen());
        if (wasDataMode)
            endConnection();
    }

    const QStringList &createdFiles() const { return m_created; }
    int connections() const { return m_connections; }

private:
    void countError(bool failed) {
        if (failed)
            ++m_errors;
        check(m_errors <= 1);
    }

    void endConnection() {
        check(!m_link.captureFile().isOpen());
        if (m_fileOpened) {
            QFile f(m_filePath);
            check(f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)); // no 16 KiB read buffer per file
            check(f.readAll() == m_expected);
        }
        m_fileOpened = false;
        m_filePath.clear();
        m_expected.clear();
        m_errors = 0;
    }

    CommandLink &m_link;
    Recorder &m_host;
    bool m_fileOpened = false;
    QString m_filePath;
    QByteArray m_expected;
    int m_errors = 0;
    QStringList m_created;
    int m_connections = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment &env = Environment::get();
    const uint8_t flags = size > 0 ? data[0] : 0;
    Environment::Folder folder = (flags & 4) ? Environment::Taken : Environment::Empty;
    if ((flags & 3) == 2)
        folder = Environment::Missing;
    else if ((flags & 3) == 3)
        folder = Environment::PlainFile;
    env.prepare(folder);

    QStringList created;
    {
        CommandLink link(env.comm, env.timings, env.folders[folder]);
        env.host.listen(link);
        Run run(link, env.host);
        const QByteArray body = size > 1 ? QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1),
                                                                   static_cast<qsizetype>(size - 1))
                                         : QByteArray();
        qsizetype from = 0;
        for (qsizetype n = 0; n < kMaxLines && from <= body.size(); ++n) {
            if (run.connections() == kMaxConnections && !link.inDataMode())
                break;
            qsizetype to = body.indexOf('\n', from);
            if (to < 0)
                to = body.size();
            const QByteArray line = body.sliced(from, to - from);
            from = to + 1;
            if (line == "\xFF")
                run.closePort();
            else
                run.handle(line);
        }
        run.closePort(); // checks the file of a connection still open
        created = run.createdFiles();
    }
    env.cleanUp(folder, created);
    return 0;
}
