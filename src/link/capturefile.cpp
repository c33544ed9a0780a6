#include "capturefile.h"

#include "errors.h"
#include "fileerror.h"
#include "filterprintable.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

// The I/O error texts the user sees, for a failure QFile reported; "I/O error 103" is the classic code for a
// file that is not open. code: the system's, read right after the failing call (0 when it left none).
QuillorError ioError(int code, const QFileDevice &file) {
    if (isAccessDeniedCode(code) || file.error() == QFileDevice::PermissionsError)
        return QuillorError("File access denied");
    QString text = code != 0 ? QStringLiteral("I/O error %1").arg(code) : QStringLiteral("I/O error");
    if (const QString systemText = file.errorString(); !systemText.isEmpty())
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
        clearFileErrorCode();
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_size = 0;
            announce(QDir::toNativeSeparators(path));
            return;
        }
        const int code = lastFileErrorCode();
        if (isNameTakenCode(code) || nameTaken(path))
            continue; // taken between the test and the creation
        announce(QDir::toNativeSeparators(path));
        throw ioError(code, m_file);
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
    clearFileErrorCode();
    const qint64 written = m_file.write(m_pending);
    const qsizetype size = m_pending.size();
    if (written == size) {
        m_size += written;
        m_pending.resize(0);
        return;
    }
    const QuillorError error = ioError(lastFileErrorCode(), m_file);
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
    throw error;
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
    clearFileErrorCode();
    m_file.close();
    const int code = lastFileErrorCode();
    if (flushError)
        std::rethrow_exception(flushError);
    if (m_file.error() != QFileDevice::NoError) {
        const QuillorError error = ioError(code, m_file);
        m_file.unsetError();
        throw error;
    }
}
