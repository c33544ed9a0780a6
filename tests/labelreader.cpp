#include "labelreader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// The program's stdout, or empty with *why set.
QByteArray run(const QString &program, const QStringList &args, QString *why) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why =
            QStringLiteral("%1 %2 failed: %3")
                .arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAllStandardError()));
        return {};
    }
    return p.readAllStandardOutput();
}

} // namespace

QString missingLabelTool() {
    for (const char *tool : {"pdftoppm", "zbarimg", "pdftotext"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QLatin1String(tool);
    }
    return {};
}

QString labelQrText(const QString &pdf, QString *why, const QString &png) {
    QTemporaryDir dir;
    const QString stem = dir.filePath(QStringLiteral("label"));
    why->clear();
    run(QStringLiteral("pdftoppm"), {"-r", "300", "-png", "-singlefile", pdf, stem}, why);
    if (!why->isEmpty())
        return {};
    const QString rendered = stem + QStringLiteral(".png");
    if (!png.isEmpty()) {
        QFile::remove(png);
        QFile::copy(rendered, png);
    }
    const QByteArray text = run(QStringLiteral("zbarimg"), {"--raw", "-q", rendered}, why);
    // zbarimg ends its text with a line end of its own.
    return QString::fromUtf8(text.endsWith('\n') ? text.chopped(1) : text);
}

QString labelPdfText(const QString &pdf) {
    QString why;
    return QString::fromUtf8(run(QStringLiteral("pdftotext"), {pdf, "-"}, &why));
}

QMap<QString, QString> labelFields(const QString &text) {
    QMap<QString, QString> out;
    for (const QString &field : text.split(QLatin1Char(';'))) {
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        if (eq <= 0 || out.contains(field.left(eq)))
            return {};
        out.insert(field.left(eq), QUrl::fromPercentEncoding(field.mid(eq + 1).toUtf8()));
    }
    return out;
}
