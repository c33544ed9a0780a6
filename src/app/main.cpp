#include "capturefolder.h"
#include "dialogs.h"
#include "mainfmt.h"
#include "portmap.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>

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

    // The end of the session, kill and Ctrl-C close the window the way its close button does: the capture
    // file is closed, then the port (and its lock file) on the way out.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &MainFmt, [&MainFmt] {
        MainFmt.close();
        QCoreApplication::quit();
    });
    return app.exec();
}
