#pragma once

#include <QObject>

#include <memory>

// Turns the system's requests to end the program into the Qt signal terminationRequested() on the owner's
// thread, so that a session's end, `kill` or Ctrl-C closes the port and the capture file the orderly way. One
// instance per process.
//
// Unix: SIGTERM, SIGINT and SIGHUP (terminationsignals_unix.cpp); a second signal while the orderly end runs
// ends the program at once, as Unix users expect of a second Ctrl-C. Windows: Ctrl+C, Ctrl+Break and the
// console closing, given as SIGINT, SIGBREAK and SIGTERM, and log-off and shutdown, given as SIGTERM
// (terminationsignals_win.cpp); there the system's own handling of a second Ctrl+C ends the process without
// any cleanup, and a record's temporary file or its lock would stay behind, so later requests are ignored
// until the orderly end is done, and terminationRepeated() says so.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override; // the system's default handling comes back

signals:
    void terminationRequested(int signalNumber);
    // A later request while the orderly end runs, ignored (Windows).
    void terminationRepeated(int signalNumber);

private:
    struct Hook; // the platform's
    std::unique_ptr<Hook> m_hook;
};
