#pragma once

#include <QObject>

#include <memory>

// Turns the system's requests to end the program into the Qt signal terminationRequested() on the owner's
// thread, so that a session's end, `kill` or Ctrl-C closes the port and the capture file the orderly way. A
// second request while the orderly end runs ends the program at once. One instance per process.
//
// Unix: SIGTERM, SIGINT and SIGHUP (terminationsignals_unix.cpp). Windows: Ctrl+C, Ctrl+Break and the console
// closing, given as SIGINT, SIGBREAK and SIGTERM, and log-off and shutdown, given as SIGTERM
// (terminationsignals_win.cpp).
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override; // the system's default handling comes back

signals:
    void terminationRequested(int signalNumber);

private:
    struct Hook; // the platform's
    std::unique_ptr<Hook> m_hook;
};
