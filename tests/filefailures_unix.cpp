#include "filefailures.h"

#include <unistd.h>

QString whyReadOnlyFolderDoesNotBind() {
    if (::geteuid() == 0)
        return QStringLiteral(
            "a read-only folder does not stop root from creating files in it: run this test "
            "through tests/as-unprivileged");
    return QString();
}

QString missingFolderErrorText() {
    return QStringLiteral("No such file or directory");
}
