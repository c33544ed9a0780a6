#include "label.h"

#include "errors.h"
#include "profilefile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>

#include <qrcodegen.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kQuietModules = 4; // the quiet zone the QR standard asks for around the code
constexpr int kPdfDpi = 1200;    // device units of the PDF: modules fall on whole units
constexpr double kZplDotsPerMm = 203.0 / 25.4;
constexpr qsizetype kNameMax = 64; // of the name in a file name

QString payloadValue(const QString &value) {
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('%') || c == QLatin1Char(';') || c == QLatin1Char('='))
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

qrcodegen::QrCode qrOf(const QString &payload) {
    return qrcodegen::QrCode::encodeText(payload.toUtf8().constData(), qrcodegen::QrCode::Ecc::MEDIUM);
}

// The lines of text beside the QR code.
QStringList textLines(const LabelUnit &unit, bool withPin) {
    QStringList lines{unit.name, unit.address};
    if (withPin && !unit.pin.isEmpty())
        lines << QStringLiteral("PIN ") + QString::fromLatin1(unit.pin);
    return lines;
}

bool reservedOnWindows(const QString &base) {
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(base).hasMatch();
}

// Text for a ZPL field with ^FH: the field's own command characters and anything beyond printable ASCII as
// "_" and two hex digits.
QByteArray zplField(const QString &text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '^' || c == '~' || c == '_' || c == '\\')
            out += '_' + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    return out;
}

int zplDots(double mm) {
    return static_cast<int>(std::lround(mm * kZplDotsPerMm));
}

// The dark modules as one path, a rectangle per run of them in a row: one fill, so no seam shows between
// neighbours at any zoom, whatever the module's size in device units.
void drawQr(QPainter &painter, const qrcodegen::QrCode &qr, QPointF origin, double module) {
    const int n = qr.getSize();
    QPainterPath dark;
    dark.setFillRule(Qt::WindingFill);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n;) {
            if (!qr.getModule(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < n && qr.getModule(end, y))
                ++end;
            dark.addRect(
                QRectF(origin.x() + x * module, origin.y() + y * module, (end - x) * module, module));
            x = end;
        }
    }
    painter.fillPath(dark, Qt::black);
}

// The lines in the box, each as large as both the box's width and its share of the height allow.
void drawLines(QPainter &painter, const QStringList &lines, const QRectF &box) {
    const double lineHeight = box.height() / static_cast<double>(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The system's own font: an outline font everywhere (Windows' "Sans Serif" is a bitmap font that
        // does not scale).
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setBold(i == 0);
        font.setPixelSize(100);
        const QFontMetricsF probe(font, painter.device());
        const double width = std::max(1.0, probe.horizontalAdvance(lines[i]));
        const double scale = std::min(box.width() / width, lineHeight * 0.8 / probe.height());
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(100 * scale))));
        painter.setFont(font);
        const QRectF line(box.left(), box.top() + lineHeight * static_cast<double>(i), box.width(),
                          lineHeight);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
}

QByteArray labelPdf(const LabelUnit &unit, const LabelSettings &settings, const qrcodegen::QrCode &qr) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setCreator(QStringLiteral("Quillor"));
    writer.setTitle(unit.name);
    writer.setResolution(kPdfDpi);
    writer.setPageSize(QPageSize(settings.sizeMm, QPageSize::Millimeter, {}, QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer))
        throw QuillorError("the PDF could not be started");
    const double width = writer.width();
    const double height = writer.height();
    // The QR code with its quiet zone is a square at the left: as high as the label, at most half its width.
    const int modules = qr.getSize() + 2 * kQuietModules;
    const double module = std::min(height, width / 2) / modules;
    const double top = (height - module * modules) / 2;
    drawQr(painter, qr, QPointF(kQuietModules * module, top + kQuietModules * module), module);
    // The text right of it, inside a margin as wide as the quiet zone.
    const double margin = kQuietModules * module;
    const QRectF box(modules * module, margin, width - modules * module - margin, height - 2 * margin);
    drawLines(painter, textLines(unit, settings.withPin), box);
    if (!painter.end())
        throw QuillorError("the PDF could not be finished");
    return bytes;
}

} // namespace

std::optional<QSizeF> parseLabelSize(const QString &text, QString *why) {
    static const QRegularExpression form(
        QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)[xX]([0-9]+(?:\\.[0-9]+)?)$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) {
        *why = QStringLiteral("must be WIDTHxHEIGHT in millimetres, e.g. 50x25, not \"%1\"").arg(text);
        return std::nullopt;
    }
    const QSizeF size(m.captured(1).toDouble(), m.captured(2).toDouble());
    for (const double side : {size.width(), size.height()}) {
        if (side < kLabelMinMm || side > kLabelMaxMm) {
            *why = QStringLiteral("\"%1\": each side must be from %2 to %3 mm")
                       .arg(text)
                       .arg(kLabelMinMm)
                       .arg(kLabelMaxMm);
            return std::nullopt;
        }
    }
    return size;
}

QString labelPayload(const LabelUnit &unit, bool withPin) {
    QString text = QStringLiteral("NAME=%1;ADDR=%2").arg(payloadValue(unit.name), payloadValue(unit.address));
    if (withPin && !unit.pin.isEmpty())
        text += QStringLiteral(";PIN=") + payloadValue(QString::fromLatin1(unit.pin));
    return text;
}

QString labelBaseName(const LabelUnit &unit) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString name = unit.name.left(kNameMax);
    name.replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty())
        name = QStringLiteral("unit");
    if (reservedOnWindows(name))
        name.prepend(QLatin1Char('_'));
    QString address = unit.address;
    address.remove(QLatin1Char(':')).replace(unsafe, QStringLiteral("_"));
    return name + QLatin1Char('-') + address;
}

QByteArray labelZpl(const LabelUnit &unit, const LabelSettings &settings) {
    const int width = zplDots(settings.sizeMm.width());
    const int height = zplDots(settings.sizeMm.height());
    const QString payload = labelPayload(unit, settings.withPin);
    // The printer picks the QR code's version itself; ours at the same error correction tells its size.
    const int modules = qrOf(payload).getSize() + 2 * kQuietModules;
    const int magnification = std::clamp(std::min(height, width / 2) / modules, 1, 10);
    const int quiet = kQuietModules * magnification;
    const int textLeft = modules * magnification;
    const int textWidth = std::max(1, width - textLeft - quiet);
    const QStringList lines = textLines(unit, settings.withPin);
    const int lineHeight = (height - 2 * quiet) / static_cast<int>(lines.size());

    QByteArray zpl = "^XA\n^CI28\n";
    zpl += "^PW" + QByteArray::number(width) + "\n^LL" + QByteArray::number(height) + "\n";
    zpl += "^FO" + QByteArray::number(quiet) + "," +
           QByteArray::number((height - modules * magnification) / 2 + quiet) + "^BQN,2," +
           QByteArray::number(magnification) + "^FH^FDMA," + zplField(payload) + "^FS\n";
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Font 0's characters are about 0.6 of their height wide.
        const int chars = std::max<int>(1, static_cast<int>(lines[i].size()));
        const int size = std::max(10, std::min(lineHeight * 8 / 10, textWidth * 10 / (chars * 6)));
        const int y = quiet + lineHeight * static_cast<int>(i) + (lineHeight - size) / 2;
        zpl += "^FO" + QByteArray::number(textLeft) + "," + QByteArray::number(y) + "^A0N," +
               QByteArray::number(size) + "," + QByteArray::number(size) + "^FB" +
               QByteArray::number(textWidth) + ",1,0,L^FH^FD" + zplField(lines[i]) + "^FS\n";
    }
    zpl += "^XZ\n";
    return zpl;
}

QString prepareLabelFolder(const QString &folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make the label folder %1").arg(folder);
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".quillor-label-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("cannot write into the label folder %1: %2").arg(folder, probe.errorString());
    return {};
}

std::optional<LabelFiles> writeLabel(const LabelUnit &unit, const LabelSettings &settings, QString *why) {
    try {
        if (const QString problem = prepareLabelFolder(settings.folder); !problem.isEmpty())
            throw QuillorError(problem.toStdString());
        const QString base = QDir(settings.folder).filePath(labelBaseName(unit));
        const qrcodegen::QrCode qr = qrOf(labelPayload(unit, settings.withPin));
        const LabelFiles files{base + QStringLiteral(".pdf"), base + QStringLiteral(".zpl")};
        // A label that shows a PIN is its owner's alone, as a record holding PINs is.
        const bool ownerOnly = settings.withPin && !unit.pin.isEmpty();
        writeProfileFile(files.pdf, labelPdf(unit, settings, qr), ownerOnly);
        writeProfileFile(files.zpl, labelZpl(unit, settings), ownerOnly);
        return files;
    } catch (const std::exception &e) {
        *why = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}
