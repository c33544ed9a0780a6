// quillor-cli: the adapter from scripts and headless boxes. See runCli() and `quillor-cli --help`.

#include "cli.h"
#include "guiplatform.h"
#include "portmap.h"
#include "processend.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Labels (provision --labels) need Qt Gui for their fonts; everything else stays a QtCore program that loads
// no platform plug-in.
bool writesLabels(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--labels") == 0 || std::strncmp(argv[i], "--labels=", 9) == 0)
            return true;
    }
    return false;
}

// Qt Gui looks for the login session's runtime folder as it starts, and warns on stderr where there is none
// (a cron job, a service, a root shell without a session). The tool needs no such folder, and the warning
// would be a stray line among the stations' own.
QtMessageHandler g_handler = nullptr;
void startQuietly(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    g_handler(type, context, message);
}

} // namespace

int main(int argc, char *argv[]) {
    std::unique_ptr<QCoreApplication> app;
    if (writesLabels(argc, argv)) {
        chooseHeadlessGuiPlatform();
        g_handler = qInstallMessageHandler(startQuietly);
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(g_handler);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // The window's name, so that both use one port map folder.
    QCoreApplication::setApplicationName(QStringLiteral("Quillor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLOR_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    CliContext context{out, err, Timings::real(), defaultPortMapDir()};
    // For the tests only: the short protocol delays of Timings::fast(), so that runs of the tool against the
    // simulated adapter take seconds instead of minutes. Undocumented on purpose; a real adapter needs the
    // real delays.
    if (qEnvironmentVariable("QUILLOR_CLI_TEST_TIMINGS") == QLatin1String("fast"))
        context.timings = Timings::fast();
    const int status = runCli(QCoreApplication::arguments(), context);
    out.flush();
    err.flush();
    endProcessAfterWork(status);
    return status;
}
