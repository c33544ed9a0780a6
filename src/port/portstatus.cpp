/*
 * Builds the one-line summary of the line settings.
 */
#include "portstatus.h"

QString portStatusText(const LineSettings &s) {
    // Indexed by Parity's value, so keep the enum's order: Even is 2, giving 'E'.
    static const char parityLetter[] = {'N', 'O', 'E'};
    return QStringLiteral("COM%1 %2 %3%4%5")
        .arg(s.portNum)
        .arg(s.baudrate)
        .arg(s.databits)
        .arg(QChar::fromLatin1(parityLetter[static_cast<int>(s.parity)]))
        .arg(s.stopbits == StopBits::One ? 1 : 2);
}
