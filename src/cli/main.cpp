// quillor-cli: the adapter from scripts and headless boxes. See runCli() and `quillor-cli --help`.

#include "cli.h"
#include "portmap.h"
#include "processend.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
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
