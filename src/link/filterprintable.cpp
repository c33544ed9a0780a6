/*
 * Turns raw bytes into showable text in two separate ways. The filter drops what is outside its
 * range and writes straight into the caller's buffer; the by-value form wraps it. The log
 * conversion replaces instead of dropping: it copies the clean start in one piece, then goes on
 * byte by byte.
 */
#include "filterprintable.h"

QByteArray FilterPrintable(const QByteArray &line) {
    QByteArray out;
    appendPrintable(out, line);
    return out;
}

void appendPrintable(QByteArray &out, QByteArrayView line) {
    const qsizetype start = out.size();
    // Room for the worst case, cut back at the end; line must not view out, as resizing may move
    // its data.
    out.resize(start + line.size());
    char *to = out.data() + start;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u <= 0x7F)
            *to++ = c;
    }
    out.truncate(to - out.constData());
}

namespace {

bool isC0OrDel(unsigned char u) {
    return (u < 0x20 && u != '\t' && u != '\n') || u == 0x7F;
}

bool isC1At(QByteArrayView text, qsizetype i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

} // namespace

QByteArray visibleControls(QByteArrayView utf8) {
    qsizetype i = 0;
    while (i < utf8.size() && !isC0OrDel(static_cast<unsigned char>(utf8[i])) && !isC1At(utf8, i))
        ++i;
    if (i == utf8.size())
        return utf8.toByteArray();
    QByteArray out;
    out.reserve(utf8.size() + 16);
    out.append(utf8.first(i));
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (; i < utf8.size(); ++i) {
        const auto u = static_cast<unsigned char>(utf8[i]);
        if (isC0OrDel(u)) {
            // U+2400 + code (DEL: U+2421) in UTF-8: E2 90 80+n.
            out.append('\xE2').append('\x90').append(static_cast<char>(0x80 + (u == 0x7F ? 0x21 : u)));
        } else if (isC1At(utf8, i)) {
            // C2 9B becomes "<9B>"; the increment consumes the second byte, which would otherwise
            // be copied as a stray.
            const auto c = static_cast<unsigned char>(utf8[++i]);
            out.append('<').append(kHex[c >> 4]).append(kHex[c & 0xF]).append('>');
        } else {
            out.append(static_cast<char>(u));
        }
    }
    return out;
}
