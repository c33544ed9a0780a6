// send and find: single transactions, for commands the other commands don't cover and for a lost speed.

#include "runner.h"

#include <QRegularExpression>
#include <QTextStream>

// Every command is checked before the port opens, so one bad argument means that nothing is sent.
// After that, a command that gets ERROR or no answer doesn't stop the ones after it; it turns the
// exit status to kExitNoAnswer.
int Runner::send() {
    if (args.size() < 2)
        throw CliFailure{kExitUsage, QStringLiteral("send takes PORT and at least one COMMAND")};
    const LineSettings settings = lineSettings(args[0]);
    static const QRegularExpression printable(QStringLiteral("^[\\x20-\\x7e]+$"));
    for (const QString &command : args.mid(1)) {
        if (!printable.match(command).hasMatch())
            throw CliFailure{kExitUsage,
                             QStringLiteral("a COMMAND must be printable ASCII, not \"%1\"").arg(command)};
    }
    const bool showPin = isSet("show-pin");

    openSession(settings);
    int status = kExitDone;
    for (const QString &command : args.mid(1)) {
        const QByteArray bytes = command.toLatin1();
        const bool secret = bytes.startsWith("PIN=");
        const Reply reply = m_session->sendCommand(bytes, secret ? Secrecy::Secret : Secrecy::Plain);
        // Checked before the reply is used, so that an interruption or a lost port ends the
        // command with its own message instead of passing for a missing answer.
        failIfInterruptedOrLost();
        m_ctx.out << (secret && !showPin && reply.end == ReplyEnd::Ok ? QStringLiteral("****OK")
                                                                      : QString::fromLatin1(reply.text))
                  << Qt::endl;
        if (reply.end != ReplyEnd::Ok) {
            printError(QStringLiteral("%1: %2").arg(command, reply.end == ReplyEnd::Error
                                                                 ? QStringLiteral("ERROR")
                                                                 : QStringLiteral("no answer")));
            status = kExitNoAnswer;
        }
    }
    m_session->close();
    return status;
}

// Tries the rates of kSpeedRates in turn and goes on after the first answer: a rate that gets OK
// to AT is printed as soon as it is found. The session is opened without a greeting, since silence
// at a wrong speed is expected here and not a failure.
int Runner::find() {
    if (args.size() != 1)
        throw CliFailure{kExitUsage, QStringLiteral("find takes one PORT")};
    LineSettings settings = lineSettings(args[0]);
    QStringList answered;
    for (const char *rate : kSpeedRates) {
        settings.baudrate = QByteArray(rate).toInt();
        if (!m_session)
            openSession(settings, AdapterSession::Greeting::None);
        else
            reopen(settings, AdapterSession::Greeting::None);
        const Reply reply = m_session->probe(QByteArrayLiteral("AT"));
        // Closed before the check below, which may throw, and so that the next round can reopen
        // the port at another speed.
        m_session->close();
        failIfInterruptedOrLost();
        if (reply.end == ReplyEnd::Ok) {
            answered << QLatin1String(rate);
            m_ctx.out << rate << Qt::endl;
        }
    }
    if (answered.isEmpty())
        throw CliFailure{kExitNoAnswer, QStringLiteral("the adapter answered at none of the eleven speeds")};
    return kExitDone;
}
