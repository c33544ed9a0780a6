#include "dialogs.h"
#include "mainfmt.h"
#include "portmap.h"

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
    return app.exec();
}
