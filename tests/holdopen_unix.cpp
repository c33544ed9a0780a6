#include "holdopen.h"

std::unique_ptr<FileHold> holdOpen(const QString &) {
    return nullptr;
}
