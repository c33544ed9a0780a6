#pragma once

#include <QString>

// How creating a file fails on this system, for the tests that provoke it.

// Why a folder whose permissions forbid writing would still let this program create files in it, in words
// fit for a skipped check; empty when such a folder stops it. Root ignores permission bits on Linux; Windows
// has no permission bits at all, and the read-only attribute they map to does not guard a folder's contents.
QString whyReadOnlyFolderDoesNotBind();

// What the error for a file in a folder that does not exist contains: the system's own words for it, or its
// code where the words differ between versions of the system.
QString missingFolderErrorText();
