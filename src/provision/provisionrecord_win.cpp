#include "provisionrecord.h"

// NTFS logs the rename of a replaced file with its metadata; there is no folder handle to flush.
void syncFolder(const QString &) {}
