#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into the Qt signal terminationRequested() on the owner's thread, so that a
// session's end, `kill` or Ctrl-C closes the port and the capture file the orderly way. The handler only
// writes the signal number into a socket pair; the notifier reads it in the event loop and restores the
// default action, so a second signal ends the program at once. One instance per process; elsewhere than Unix
// it does nothing.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override; // the default actions come back

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};
