// quillor-line: the station board. See LineWindow and `quillor-line --help`.

#include "lineoptions.h"
#include "linewindow.h"
#include "portmap.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QIcon>
#include <QSessionManager>

#include <cstdio>
#include <cstring>

namespace {

// --help and --version are answered without a window, so that they work where no display is (help2man at
// build time, a terminal over ssh).
bool asksForText(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        for (const char *o : {"--help", "-h", "-?", "--help-all", "--version", "-v"}) {
            if (std::strcmp(argv[i], o) == 0)
                return true;
        }
    }
    return false;
}

void name() {
    // The window's name, so that all of them use one port map folder.
    QCoreApplication::setApplicationName(QStringLiteral("Quillor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLOR_VERSION));
}

// The renderings compiled in, by name: no image format is guessed and no icon theme searched.
QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64})
        icon.addFile(
            QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(QLatin1String(QUILLOR_LINE_APP_ID)),
            QSize(size, size));
    return icon;
}

} // namespace

int main(int argc, char *argv[]) {
    if (asksForText(argc, argv)) {
        QCoreApplication app(argc, argv);
        name();
        QCommandLineParser parser;
        addLineOptions(parser);
        parser.process(app); // prints and exits
        return 0;
    }
    // The arguments as given: on X11, QApplication takes --name (as -name, the window's resource name) out of
    // argv, and --name is the units' name pattern here.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QApplication app(argc, argv);
    name();
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLOR_LINE_APP_ID));
    QApplication::setWindowIcon(applicationIcon());
    QCommandLineParser parser;
    addLineOptions(parser);
    parser.process(arguments);
    const LineCommand command = lineCommandFrom(parser);
    if (const QString refusal = lineCommandRefusal(command); !refusal.isEmpty()) {
        std::fprintf(stderr, "quillor-line: %s\n", qPrintable(refusal));
        return 2;
    }

    LineWindowOptions options;
    options.portMapDir = defaultPortMapDir();
    options.watch = command.watch;
    // For the tests only: the short protocol delays, as quillor-cli takes them.
    if (qEnvironmentVariable("QUILLOR_LINE_TEST_TIMINGS") == QLatin1String("fast"))
        options.timings = Timings::fast();
    LineWindow window(options);
    window.setSetup(command.setup);
    window.show();
    // A setup that is wrong is shown in the window, and said on stderr too for a shortcut's log.
    if (command.start && !window.start())
        std::fprintf(stderr, "quillor-line: not started: %s\n", qPrintable(window.setupError()));

    // The session's end, kill and Ctrl-C stop the stations the way Stop does, then close the window; the end
    // of the event loop or of the session waits here for the stations, so the record is left consistent and
    // unlocked.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &window, [&window] {
        window.close();
        if (!window.running())
            QCoreApplication::quit();
    });
    QObject::connect(&window, &LineWindow::runEnded, &app, [&window] {
        if (!window.isVisible())
            QCoreApplication::quit();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager &) { window.stopAndWait(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.stopAndWait(); });
    return app.exec();
}
