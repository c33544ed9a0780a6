#pragma once

#include <QString>

#include <array>

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

// The words the window's lists show for parity and stop bits, by the enum's position; the command line and
// profiles take them in lower case.
inline constexpr std::array<const char *, 3> kParityWords = {"NONE", "ODD", "EVEN"};
inline constexpr std::array<const char *, 2> kStopBitWords = {"1", "2"};
// The PC-side speeds the window offers.
inline constexpr std::array<int, 8> kPcSpeeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The PC-side line settings handed from the window to the serial port.
struct LineSettings {
    int portNum = 0;
    QString device; // a device path to open instead of the one portNum maps to; empty: portNum decides
    int baudrate = 19200;
    int databits = 8;
    Parity parity = Parity::None;
    StopBits stopbits = StopBits::One;
    bool outCtsFlow = false;
    bool outDsrFlow = false;
};

// "COM5 19200 8N1": the text the port panel shows while the port is open.
QString portStatusText(const LineSettings &s);
