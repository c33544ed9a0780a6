/*
 * Picks the capture folder in two steps. The factories settle a preferred and a fallback folder by
 * comparing the resolved program folder with the system trees. forNewFile() then tests the
 * preferred one on each call and creates the fallback only when it returns it.
 */
#include "capturefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The folder with its links resolved, or only made absolute and clean when it doesn't exist.
QString resolved(const QString &folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

bool isWithin(const QString &folder, const QString &tree) {
    // The added slash keeps /usrdata from counting as inside /usr; a tree of "/" already ends in
    // one.
    return folder == tree ||
           folder.startsWith(tree.endsWith(QLatin1Char('/')) ? tree : tree + QLatin1Char('/'));
}

} // namespace

CaptureFolder::CaptureFolder(const QString &preferred, const QString &fallback)
    : m_preferred(preferred), m_fallback(fallback) {}

CaptureFolder CaptureFolder::forProgram() {
    return forProgramIn(QCoreApplication::applicationDirPath(), systemFolders());
}

CaptureFolder CaptureFolder::forProgramIn(const QString &programFolder, const QStringList &systemFolders) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Given an empty path, QDir would mean the working directory.
    if (documents.isEmpty())
        return CaptureFolder(programFolder);
    const QString quillor = QDir(documents).filePath(QStringLiteral("Quillor"));
    // The documents folder as both: used as it is when the user may create files there, made first otherwise.
    if (isInstalledIn(programFolder, systemFolders))
        return CaptureFolder(quillor, quillor);
    return CaptureFolder(programFolder, quillor);
}

bool CaptureFolder::isInstalledIn(const QString &programFolder, const QStringList &systemFolders) {
    // Resolving an empty path would yield the working directory.
    if (programFolder.isEmpty())
        return false;
    const QString folder = resolved(programFolder);
    for (const QString &system : systemFolders) {
        if (!system.isEmpty() && isWithin(folder, resolved(system)))
            return true;
    }
    return false;
}

QString CaptureFolder::forNewFile() const {
    // Without a fallback the permission test is skipped and the preferred folder returned, usable
    // or not.
    if (m_fallback.isEmpty() || mayCreateFilesIn(m_preferred))
        return m_preferred;
    QDir().mkpath(m_fallback);
    return m_fallback;
}
