#include "unitlog.h"

#include "owneronly.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;
constexpr qsizetype kKeptAtMost = 1 << 20;

} // namespace

UnitLog::UnitLog(const QString &recordPath, bool ownerOnly)
    : m_record(recordPath), m_folder(recordPath + QStringLiteral(".logs")), m_ownerOnly(ownerOnly) {}

bool UnitLog::recordOwnerOnly() const {
    return m_ownerOnly || (QFileInfo::exists(m_record) && othersMayAccess(m_record).isEmpty());
}

void UnitLog::write(const QByteArray &bytes) {
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        failed(QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
}

// Made before the record was its owner's alone, or by someone else: the logs follow the record.
void UnitLog::followRecord() {
    if (m_file.isOpen() && recordOwnerOnly()) {
        QFile::setPermissions(m_folder, kOwnerOnlyFolder);
        m_file.setPermissions(kOwnerOnlyFile);
    }
}

void UnitLog::add(QByteArrayView entry) {
    const QByteArray line = entry.toByteArray() + '\n';
    if (m_file.isOpen()) {
        write(line);
    } else if (!m_givenUp) {
        // A port that talks for long before an address is read keeps only its latest entries.
        if (m_kept.size() > kKeptAtMost)
            m_kept.remove(0, m_kept.indexOf('\n', m_kept.size() / 2) + 1);
        m_kept += line;
    }
}

void UnitLog::begin(const QString &address) {
    const bool ownerOnly = recordOwnerOnly();
    QDir dir;
    // The folder it lies in may not be there yet: a database's journal folder is made with its first result
    // that waits.
    if (!QFileInfo(m_folder).isDir() && !dir.mkpath(QFileInfo(m_folder).absolutePath()))
        return failed(QStringLiteral("cannot make the folder %1").arg(QFileInfo(m_folder).absolutePath()));
    if (!QFileInfo(m_folder).isDir() &&
        !(ownerOnly ? dir.mkdir(m_folder, kOwnerOnlyFolder) : dir.mkdir(m_folder)) &&
        !QFileInfo(m_folder).isDir())
        return failed(QStringLiteral("cannot make the folder %1").arg(m_folder));
    QString name = address;
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    name += QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
            QStringLiteral(".log");
    m_file.setFileName(QDir(m_folder).filePath(name));
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append;
    if (!(ownerOnly ? m_file.open(mode, kOwnerOnlyFile) : m_file.open(mode)))
        return failed(QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
    followRecord();
    write(std::exchange(m_kept, {}));
}

void UnitLog::finish(QByteArrayView entry) {
    add(entry);
    // The record may have become its owner's alone with this unit's row (a PIN kept in clear).
    followRecord();
    drop();
}

void UnitLog::drop() {
    m_kept.clear();
    m_givenUp = false;
    m_file.close();
}

void UnitLog::failed(const QString &why) {
    m_file.close();
    m_kept.clear();
    m_givenUp = true;
    if (m_failure.isEmpty())
        m_failure = why;
}

QString UnitLog::takeFailure() {
    if (m_told)
        return {};
    m_told = !m_failure.isEmpty();
    return m_failure;
}
