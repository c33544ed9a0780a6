#include "filterprintable.h"

QByteArray FilterPrintable(const QByteArray &line) {
    QByteArray out;
    out.reserve(line.size());
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7F)
            out.append(c);
    }
    return out;
}
