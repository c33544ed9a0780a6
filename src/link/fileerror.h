#pragma once

// The system's code for the failure of the file call just made, read right after it: errno on Unix,
// GetLastError() on Windows. The capture file's error texts carry it as I/O errors always did ("I/O error
// 28"), and the codes for access denied and for a name that is taken are told apart here.

// Forgets an earlier failure, so that a code read after the next call is that call's.
void clearFileErrorCode();
int lastFileErrorCode();

bool isAccessDeniedCode(int code);
bool isNameTakenCode(int code);
