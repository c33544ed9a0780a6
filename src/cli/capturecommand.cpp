// capture: each remote connection into a file of its own, until SIGINT or SIGTERM (on Windows Ctrl+C,
// Ctrl+Break or the console closing).

#include "platformtexts.h"
#include "runner.h"

#include "filterprintable.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QTextStream>

int Runner::capture() {
    if (args.size() != 1)
        throw CliFailure{kExitUsage, QStringLiteral("capture takes one PORT")};
    const LineSettings settings = lineSettings(args[0]);
    const QString dir = QDir(isSet("dir") ? value("dir") : QDir::currentPath()).absolutePath();
    if (!QFileInfo(dir).isDir())
        throw CliFailure{kExitUsage, QStringLiteral("--dir: %1 is not a folder").arg(dir)};

    const bool greet = !isSet("no-init");
    try {
        openSession(settings, greet ? AdapterSession::Greeting::Handshake : AdapterSession::Greeting::None,
                    dir);
    } catch (const CliFailure &) {
        if (!m_interrupted)
            throw;
        return kExitDone; // stopped while greeting the adapter: nothing to capture, nothing lost
    }
    QObject::connect(m_session.get(), &AdapterSession::dataLine, m_session.get(),
                     [this](QByteArrayView line) {
                         m_ctx.out << QString::fromLatin1(FilterPrintable(line.toByteArray())) << Qt::endl;
                     });
    m_session->log(QStringLiteral("Capturing into %1 until %2")
                       .arg(QDir::toNativeSeparators(dir), platformTexts().captureEnds));

    int status = kExitDone;
    if (!m_captureError.isEmpty())
        status = kExitCapture; // a connection during the handshake already failed its file
    else if (m_session->portLost())
        status = kExitPort;
    else if (!m_interrupted) {
        QEventLoop loop;
        const QScopedValueRollback<QEventLoop *> capturing(m_capturing, &loop);
        status = loop.exec();
    }
    m_session->shutDown(); // the capture file is closed with every line in it
    m_session->close();
    if (status == kExitPort)
        throw CliFailure{kExitPort, QStringLiteral("the port was lost: ") + m_session->lostReason()};
    if (status == kExitCapture)
        throw CliFailure{kExitCapture, QStringLiteral("capture stopped: ") + m_captureError};
    return status;
}
