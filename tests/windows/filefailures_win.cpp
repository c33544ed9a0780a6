#include "filefailures.h"

#include <windows.h>

QString whyReadOnlyFolderDoesNotBind() {
    return QStringLiteral("Windows has no permission bits: the read-only attribute that stands for them on a "
                          "folder does not stop anyone from creating files in it (only an access list does)");
}

// Windows says "The system cannot find the path specified.", Wine "Path not found.": the code is the same.
QString missingFolderErrorText() {
    return QStringLiteral("I/O error %1:").arg(ERROR_PATH_NOT_FOUND);
}
