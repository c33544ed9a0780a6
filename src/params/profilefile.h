#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Writes a profile's file whole: a new file renamed over the old one, so that a reader sees the old file or
// the new one, never a part. ownerOnly (a profile holding a PIN): the file admits its owner only from its
// creation on, never for a moment anyone else. On Linux that is mode 0600. On Windows it is an access list
// that admits only the user who saved it, with nothing inherited from the folder; an administrator may still
// take the file over, as root may read it on Linux. The mode or the list is the file's from its creation, and
// nothing process-wide (the umask) changes on the way: threads may write files at the same time. Throws
// QuillorError ("cannot write <path>: <why>") when the file can't be written.
//
// On Windows the new file is flushed and renamed over the old one written through, and a rename that another
// program blocks for a moment (a virus scanner, the file open in a spreadsheet) is tried again for a few
// seconds; retrying hears of each such wait, when given.
void writeProfileFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
                      const std::function<void(const QString &)> &retrying = {});
