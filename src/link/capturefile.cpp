#include "capturefile.h"

#include "errors.h"
#include "filterprintable.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <exception>

namespace {

// The I/O error texts the user sees; "I/O error 103" is the classic code for a file that is not open.
QuillorError ioError(int code, const QString &systemText) {
    if (code == EACCES || code == EPERM)
        return QuillorError("File access denied");
    QString text = QStringLiteral("I/O error %1").arg(code);
    if (!systemText.isEmpty())
        text += QStringLiteral(": ") + systemText;
    return QuillorError(text.toStdString());
}

QuillorError notOpenError() {
    return QuillorError("I/O error 103: the capture file is not open");
}

bool nameTaken(const QString &path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString CaptureFile::fileName(const QDate &date, int n) {
    return date.toString(QStringLiteral("yyyyMMdd")) + QString::number(n) + QStringLiteral(".txt");
}

void CaptureFile::create(const QString &folder, const std::function<void(const QString &)> &announce) {
    if (m_file.isOpen()) {
        try {
            close();
        } catch (const QuillorError &) {
        }
    }
    const QDir dir(folder);
    for (int n = 1; n <= maxSequence; ++n) {
        const QString path = QDir::cleanPath(dir.absoluteFilePath(fileName(QDate::currentDate(), n)));
        if (nameTaken(path))
            continue;
        m_file.setFileName(path);
        errno = 0;
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_size = 0;
            announce(QDir::toNativeSeparators(path));
            return;
        }
        const int code = errno;
        const QString systemText = m_file.errorString();
        if (code == EEXIST || nameTaken(path))
            continue; // taken between the test and the creation
        announce(QDir::toNativeSeparators(path));
        throw ioError(code, systemText);
    }
    throw QuillorError(QStringLiteral("No free capture file name left in %1")
                           .arg(QDir::toNativeSeparators(folder))
                           .toStdString());
}

void CaptureFile::writeLine(const QByteArray &text) {
    if (!m_file.isOpen())
        throw notOpenError();
    m_pending.append(text).append("\r\n");
    flush();
}

void CaptureFile::appendPrintableLine(QByteArrayView line) {
    if (!m_file.isOpen())
        throw notOpenError();
    appendPrintable(m_pending, line);
    m_pending.append("\r\n", 2);
}

void CaptureFile::flush() {
    if (m_pending.isEmpty() || !m_file.isOpen())
        return;
    errno = 0;
    const qint64 written = m_file.write(m_pending);
    const qsizetype size = m_pending.size();
    if (written == size) {
        m_size += written;
        m_pending.resize(0);
        return;
    }
    const int code = errno;
    const QString systemText = m_file.errorString();
    m_file.unsetError();
    // A write cut short (a full disk, a size limit) leaves the file ending in part of a line: it is cut back
    // to its last whole line, so that the file holds whole lines only.
    if (written > 0) {
        const qsizetype lastEnd = written < 2 ? -1 : m_pending.lastIndexOf("\r\n", written - 2);
        const qint64 whole = m_size + (lastEnd < 0 ? 0 : lastEnd + 2);
        if (m_file.resize(whole) && m_file.seek(whole))
            m_size = whole;
        m_file.unsetError();
    }
    m_pending.resize(0);
    throw ioError(code, systemText);
}

void CaptureFile::close() {
    if (!m_file.isOpen())
        throw notOpenError();
    // What was gathered goes out first; the file is closed whether or not that worked.
    std::exception_ptr flushError;
    try {
        flush();
    } catch (const QuillorError &) {
        flushError = std::current_exception();
    }
    errno = 0;
    m_file.close();
    if (flushError)
        std::rethrow_exception(flushError);
    if (m_file.error() != QFileDevice::NoError) {
        const int code = errno;
        const QString systemText = m_file.errorString();
        m_file.unsetError();
        throw ioError(code, systemText);
    }
}
