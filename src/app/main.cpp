#include "capturefolder.h"
#include "dialogs.h"
#include "mainfmt.h"
#include "portmap.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QScreen>

namespace {

// The installed icon theme's icon, or the renderings compiled into the program when it runs uninstalled.
QIcon applicationIcon() {
    QIcon builtIn;
    QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        builtIn.addFile(it.next());
    return QIcon::fromTheme(QStringLiteral(QUILLOR_APP_ID), builtIn);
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
    // Next to the program when the user may create files there, else in <documents>/Quillor: an installed
    // program's folder is /usr/bin.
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
