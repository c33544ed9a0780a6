#pragma once

#include "adaptersession.h"
#include "cli.h"
#include "provisionsetup.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QEventLoop;

// A failure that ends the command with its exit status; the message goes to stderr.
struct CliFailure {
    int status;
    QString message;
};

// Runs one parsed command: the commands' own code (one file each) on the shared means below. The session's
// log goes to stderr; it asks nothing (a command decides before it sends).
class Runner {
public:
    Runner(CliContext &context, QCommandLineParser &parser) : m_ctx(context), m_parser(parser) {}
    ~Runner();

    int ports();
    int map();
    int read();
    int write();
    int capture();
    int send();
    int find();
    int provision();
    int record();

    QStringList args; // the command's positional arguments

private:
    QString portMapDir() const;
    bool isSet(const char *option) const { return m_parser.isSet(QLatin1String(option)); }
    QString value(const char *option) const { return m_parser.value(QLatin1String(option)); }
    LineSettings lineSettings(const QString &port) const; // throws SetupError
    // A session on the port with these settings, greeted unless told otherwise; throws CliFailure when the
    // port does not open, is lost or the adapter does not answer.
    AdapterSession &openSession(const LineSettings &settings,
                                AdapterSession::Greeting greeting = AdapterSession::Greeting::Handshake,
                                const QString &captureDir = {});
    // The same session at these settings; throws CliFailure as openSession().
    void reopen(const LineSettings &settings,
                AdapterSession::Greeting greeting = AdapterSession::Greeting::Handshake);
    // Throws CliFailure as openSession() for an open's result.
    void opened(AdapterSession::OpenResult result);
    // Throws CliFailure when interrupted, when the port was lost, or when a remote device connected during a
    // read or write.
    void failIfInterruptedOrLost() const;
    ParameterRead readAll();
    void printError(const QString &message) const;

    // The session's events.
    void logEntry(QByteArrayView entry);
    void handlingFailed(const QString &message);
    void portLost();

    std::optional<LineWords> m_words; // the line words a command settled itself; else the parser's
    CliContext &m_ctx;
    QCommandLineParser &m_parser;
    std::unique_ptr<TerminationSignals> m_signals;
    std::unique_ptr<AdapterSession> m_session;
    QEventLoop *m_capturing = nullptr; // the capture's wait, while it runs
    bool m_interrupted = false;
    QString m_captureError; // the first error of a capture file
};
