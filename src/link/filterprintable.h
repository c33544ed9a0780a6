#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The bytes 0x20 to 0x7F of a received line, in order; everything else is dropped.
QByteArray FilterPrintable(const QByteArray &line);

// The same, appended to out (no allocation when out has room).
void appendPrintable(QByteArray &out, QByteArrayView line);

// A log entry (UTF-8) as a terminal or a text file may show it, never obeying it: every control character but
// tab and line feed becomes visible, a C0 control or DEL as its Unicode control picture (ESC as U+241B, the
// way the window's log draws it) and a C1 control (U+0080 to U+009F) as "<9B>". Text without such
// characters comes back as it is.
QByteArray visibleControls(QByteArrayView utf8);
