/*
 * Stubs for Windows: creation watching is reported as unsupported, with the reason, and the umask
 * is 0.
 */
#include "creationwatch.h"

bool CreationWatch::exists() {
    return false;
}

std::unique_ptr<CreationWatch> CreationWatch::start(const QString &, QString *why) {
    *why = QStringLiteral("Windows has no umask: a file's access list is given at its creation");
    return nullptr;
}

int currentUmask() {
    return 0;
}
