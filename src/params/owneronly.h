#pragma once

#include <QString>

// Who besides the file's owner may read or write it, in words ("group and others may read", "the access list
// admits Everyone"); empty when the owner alone may. Permission bits on Linux, the access list on Windows
// (where the permission bits say nothing: NTFS ignores them). A file that can't be read is not owner-only.
QString othersMayAccess(const QString &path);
