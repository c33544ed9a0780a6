/*
 * Returns at once and ignores the status, leaving the end to main().
 */
#include "processend.h"

void endProcessAfterWork(int) {}
