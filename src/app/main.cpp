#include "capturefolder.h"
#include "dialogs.h"
#include "mainfmt.h"
#include "portmap.h"
#include "terminationsignals.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace {

// The window's icon, from the renderings compiled in (the build picks the sizes a title bar, a task bar and a
// window switcher ask for). They are read as PNG without guessing, since a guess loads every image format
// plug-in, and the icon theme is not searched: reading its index costs more than the icon, and the desktop
// file already names the theme's icon to the desktop's own menus and docks.
QIcon applicationIcon() {
    QIcon icon;
    QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QImageReader reader(it.next(), "PNG");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

// The window's own check of its texts at the display's scale, for a test that drives the program from outside
// (the Windows window session at 120 and 144 dpi): into the file QUILLOR_LAYOUT_REPORT names, a line
// "scale: S, texts: N, clipped: C", then a line for each button or label placed by hand whose text needs more
// room than it has, or that reaches outside its parent.
void writeLayoutReport(const QWidget &window, const QString &path) {
    QStringList clipped;
    int texts = 0;
    for (const QWidget *w : window.findChildren<QWidget *>()) {
        const QWidget *parent = w->parentWidget();
        if ((!qobject_cast<const QAbstractButton *>(w) && !qobject_cast<const QLabel *>(w)) ||
            w->objectName().isEmpty() || !parent || parent->layout() || !w->isVisible())
            continue;
        ++texts;
        const QSize hint = w->sizeHint();
        if (hint.width() > w->width() || hint.height() > w->height() ||
            !parent->rect().contains(w->geometry()))
            clipped << QStringLiteral("clipped: %1 is %2x%3 at (%4, %5), its text needs %6x%7")
                           .arg(w->objectName())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(w->x())
                           .arg(w->y())
                           .arg(hint.width())
                           .arg(hint.height());
    }
    clipped.prepend(QStringLiteral("scale: %1, texts: %2, clipped: %3")
                        .arg(window.devicePixelRatioF())
                        .arg(texts)
                        .arg(clipped.size()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write((clipped.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0)
        qWarning("cannot write the layout report %s", qPrintable(path));
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillor"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLOR_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLOR_APP_ID));
    QApplication::setWindowIcon(applicationIcon());

    MessageBoxDialogs dialogs;
    MainOptions options;
    options.portMapDir = defaultPortMapDir();
    // An installed copy (in /usr/bin, say) captures into <documents>/Quillor of whoever runs it, root too; a
    // copy in a build tree beside itself when the user may create files there.
    options.captureDir = CaptureFolder::forProgram();
    options.dialogs = &dialogs;

    TMainFmt MainFmt(options);
    if (const QScreen *screen = MainFmt.screen())
        MainFmt.move(screen->availableGeometry().center() - MainFmt.rect().center());
    MainFmt.show();
    if (const QString report = qEnvironmentVariable("QUILLOR_LAYOUT_REPORT"); !report.isEmpty())
        QTimer::singleShot(0, &MainFmt, [&MainFmt, report] { writeLayoutReport(MainFmt, report); });

    // The end of the session, kill and Ctrl-C close the window the way its close button does: the capture
    // file is closed, then the port (and its lock file) on the way out.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &MainFmt, [&MainFmt] {
        MainFmt.close();
        QCoreApplication::quit();
    });
    return app.exec();
}
