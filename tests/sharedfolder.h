#pragma once

#include <QString>

// Makes a folder pass access for everyone on to the files made in it, as a shared folder on a line's PC may:
// on Windows an inheritable entry for Everyone in its access list. Unix files take their mode from the umask,
// not the folder: false there, nothing done.
bool shareWithEveryone(const QString &folder);
