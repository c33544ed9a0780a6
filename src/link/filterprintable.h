#pragma once

#include <QByteArray>

// The bytes 0x20 to 0x7F of a received line, in order; everything else is dropped.
QByteArray FilterPrintable(const QByteArray &line);
