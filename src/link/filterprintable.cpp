#include "filterprintable.h"

QByteArray FilterPrintable(const QByteArray &line) {
    QByteArray out;
    appendPrintable(out, line);
    return out;
}

void appendPrintable(QByteArray &out, QByteArrayView line) {
    const qsizetype start = out.size();
    out.resize(start + line.size());
    char *to = out.data() + start;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7F)
            *to++ = c;
    }
    out.truncate(to - out.constData());
}
