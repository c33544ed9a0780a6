#pragma once

// A label per provisioned unit: a PDF to print on any printer and a ZPL file for thermal label printers, both
// with the unit's name and Bluetooth address as text and as a QR code, and its PIN only when asked for.
//
// The QR code holds one line of fields, KEY=value, separated by ";", in this order:
//   NAME=<name>;ADDR=<address>[;PIN=<pin>]
// e.g. "NAME=CAB-001;ADDR=00:11:22:33:44:55". A "%", ";" or "=" inside a value is written as "%" and two
// upper-case hex digits ("A;B" is "A%3BB"), so that every value reads back as it was.
//
// Labels need Qt Gui (fonts for the PDF): a program that writes them runs a QGuiApplication.

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <optional>

// What the labels of a provision run look like and where they go.
struct LabelSettings {
    QString folder;            // empty: no labels
    QSizeF sizeMm{50.0, 25.0}; // width x height in millimetres
    bool withPin = false;      // the PIN on the label, in text and in the QR code
    bool enabled() const { return !folder.isEmpty(); }
};

struct LabelUnit {
    QString name;
    QString address; // "00:11:22:33:44:55"
    QByteArray pin;  // empty: none known
};

struct LabelFiles {
    QString pdf;
    QString zpl;
};

constexpr double kLabelMinMm = 15.0; // a 30x15 label still reads back at 300 dpi
constexpr double kLabelMaxMm = 200.0;

// "WxH" in millimetres (e.g. "50x25", "62.5x30"), each from kLabelMinMm to kLabelMaxMm; sets *why when not.
std::optional<QSizeF> parseLabelSize(const QString &text, QString *why);

// The QR code's text for a unit, as described above; the PIN only when withPin and the unit has one.
QString labelPayload(const LabelUnit &unit, bool withPin);

// The file name both files share, without extension: "<name>-<address without colons>". The name is outside
// input: anything but letters, digits, "-" and "_" becomes "_", and a name Windows reserves for a device
// (CON, NUL, COM1...) gets a "_" in front, so that it never names another folder or a device.
QString labelBaseName(const LabelUnit &unit);

// The label as ZPL for a 203 dpi printer of the given size.
QByteArray labelZpl(const LabelUnit &unit, const LabelSettings &settings);

// Makes the folder when missing and checks that a file can be written there; empty when it can, else why not.
QString prepareLabelFolder(const QString &folder);

// Writes the unit's PDF and ZPL into settings.folder, each through a temporary file that replaces it whole;
// sets *why and returns nothing when either can't be written.
std::optional<LabelFiles> writeLabel(const LabelUnit &unit, const LabelSettings &settings, QString *why);
