#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The bytes 0x20 to 0x7F of a received line, in order; everything else is dropped.
QByteArray FilterPrintable(const QByteArray &line);

// The same, appended to out (no allocation when out has room).
void appendPrintable(QByteArray &out, QByteArrayView line);
