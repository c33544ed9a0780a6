#include "profilefile.h"

#include "errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString &path, int error) {
    throw QuillorError(QStringLiteral("cannot write %1: %2").arg(path, qt_error_string(error)).toStdString());
}

} // namespace

// The new file is created with its mode from the start (O_EXCL, so that no one else's file is taken over):
// 0600 when it is to be the owner's alone, else the old file's, or for a new file what the umask leaves of
// 0666. It is written, synced and renamed over the old one. Nothing process-wide changes on the way (the
// umask least of all): station threads write labels and the record at the same time as other threads create
// files.
void writeProfileFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
                      const std::function<void(const QString &)> &) {
    // A link is followed, its target replaced: the link stays.
    const QFileInfo info(path);
    const QByteArray final =
        QFile::encodeName(info.isSymLink() && info.exists() ? info.canonicalFilePath() : path);
    struct stat old {};
    const bool replacing = ::stat(final.constData(), &old) == 0 && S_ISREG(old.st_mode);
    const mode_t mode = ownerOnly ? (S_IRUSR | S_IWUSR) : replacing ? (old.st_mode & 07777) : 0666;
    int fd = -1;
    QByteArray temporary;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = final + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".new";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            fail(path, errno);
    }
    if (fd < 0)
        fail(path, EEXIST);
    int error = 0;
    // The mode exactly, whatever the umask took away: the owner's alone, or the old file's.
    if ((ownerOnly || replacing) && ::fchmod(fd, mode) != 0) {
        const int why = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        throw QuillorError(QStringLiteral("cannot restrict %1 to its owner: %2")
                               .arg(path, qt_error_string(why))
                               .toStdString());
    }
    qsizetype done = 0;
    while (error == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), final.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        fail(path, error);
    }
}
