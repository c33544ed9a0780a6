/*
 * Gives the simulator's device a COM<n> name by way of a symbolic link, and takes that name away
 * again. make() and makeFirstFree() both create the folder, then let makeAt() try the link, with
 * symlink() itself as the test for a free name. m_path remembers the one link held, and remove()
 * compares its target before unlinking.
 */
#include "portlink.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

QString linkName(const QString &dir, int number) {
    return QDir(dir).absoluteFilePath(QStringLiteral("COM%1").arg(number));
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The link's target, or a null string when path is not a link.
QString linkTarget(const QString &path) {
    char target[4096];
    // readlink() adds no terminating zero, so the returned length decides where the target ends.
    const ssize_t len = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return len < 0 ? QString() : QFile::decodeName(QByteArray(target, len));
}

// What stands at path, for a message: "a link to /dev/ttyUSB0", "a file".
QString describeEntry(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat() looks at the entry itself and stat() below follows it, which is how a link that
    // leads nowhere is told apart. The entry may have vanished since symlink() met it, hence the
    // vague fallback.
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("an entry");
    if (S_ISLNK(st.st_mode)) {
        const QString target = linkTarget(path);
        struct stat to {};
        if (::stat(name.constData(), &to) != 0)
            return QStringLiteral("a link to %1, which does not exist").arg(target);
        return QStringLiteral("a link to %1").arg(target);
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISREG(st.st_mode))
        return QStringLiteral("a file");
    return QStringLiteral("a special file");
}

} // namespace

bool PortLink::makeFolder(const QString &dir) {
    std::error_code error;
    // A folder that exists already is no error here, and missing parents are made as well.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(dir).toStdString()), error);
    if (!error)
        return true;
    m_error = QStringLiteral("cannot create the port map folder %1: %2")
                  .arg(dir, QString::fromLocal8Bit(error.message().c_str()));
    return false;
}

PortLink::Made PortLink::makeAt(const QString &link, const QString &target) {
    // Without this check symlink() would meet our own link and report the name as taken.
    if (link == m_path && linkTarget(link) == target)
        return Made::Yes;
    // symlink() never replaces: an entry of the name, even one that appeared a moment ago, makes it fail.
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0) {
        if (errno == EEXIST)
            return Made::Taken;
        m_error = QStringLiteral("cannot link %1: %2").arg(link, systemText(errno));
        return Made::Failed;
    }
    // The old link goes only after the new one stands, so a failed move keeps the old name.
    // remove() clears m_path, so the new path must be stored after it.
    if (!m_path.isEmpty())
        remove(target);
    m_path = link;
    return Made::Yes;
}

bool PortLink::make(const QString &dir, int number, const QString &target) {
    m_error.clear();
    if (!makeFolder(dir))
        return false;
    const QString link = linkName(dir, number);
    const Made made = makeAt(link, target);
    if (made == Made::Taken)
        m_error =
            QStringLiteral("%1 already exists (%2); the simulator never replaces an entry it did not make")
                .arg(link, describeEntry(link));
    return made == Made::Yes;
}

// Only a taken name moves the search on; another failure ends it with 0. With COM1 and COM2
// present and first = 1, two attempts fail with EEXIST and the third returns 3. A link already
// held counts as free when the search reaches it, so the number stays unless a lower one has
// opened up.
int PortLink::makeFirstFree(const QString &dir, int first, int last, const QString &target) {
    m_error.clear();
    if (!makeFolder(dir))
        return 0;
    for (int number = first; number <= last; ++number) {
        switch (makeAt(linkName(dir, number), target)) {
        case Made::Yes:
            return number;
        case Made::Failed:
            return 0;
        case Made::Taken:
            break;
        }
    }
    m_error =
        QStringLiteral("no free COM number in %1: COM%2 to COM%3 all exist").arg(dir).arg(first).arg(last);
    return 0;
}

void PortLink::remove(const QString &target) {
    if (!m_path.isEmpty() && linkTarget(m_path) == target)
        ::unlink(QFile::encodeName(m_path).constData());
    // Forgotten even when the entry was left alone: once it leads elsewhere it is no longer ours.
    m_path.clear();
}

} // namespace sim
