#pragma once

#include <QString>

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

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
