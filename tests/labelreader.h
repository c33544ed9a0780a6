#pragma once

// Reads a label back as a person or a scanner would: the PDF rendered at 300 dpi (pdftoppm), its QR code
// decoded (zbarimg), its text extracted (pdftotext). Poppler's and ZBar's tools, not our code.

#include <QMap>
#include <QString>

// The first of pdftoppm, zbarimg and pdftotext that is not installed, or empty: a test skips by its name.
QString missingLabelTool();

// The text the PDF's QR code holds (the first page at 300 dpi, saved as png when given); sets *why when the
// PDF could not be rendered or no code was found.
QString labelQrText(const QString &pdf, QString *why, const QString &png = {});
// The PDF's text, as pdftotext finds it.
QString labelPdfText(const QString &pdf);

// The fields of a QR text "KEY=value;KEY=value", the values' "%XX" undone; empty when it is not of that form.
QMap<QString, QString> labelFields(const QString &text);
