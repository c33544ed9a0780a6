#include "dialogs.h"
#include "mainfmt.h"
#include "portmap.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillor"));

    MessageBoxDialogs dialogs;
    MainOptions options;
    options.portMapDir = defaultPortMapDir();
    options.captureDir = QCoreApplication::applicationDirPath();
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
