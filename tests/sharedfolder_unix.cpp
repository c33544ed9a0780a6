/*
 * Does nothing and returns false, whatever folder it is given.
 */
#include "sharedfolder.h"

bool shareWithEveryone(const QString &) {
    return false;
}
