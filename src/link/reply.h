#pragma once

#include <QByteArray>

// How a command transaction ended.
enum class ReplyEnd {
    Ok,      // a line reading exactly "OK" was handled
    Error,   // a line reading exactly "ERROR" was handled
    Timeout, // the wait ran out (or the port was lost, or nothing was sent)
};

// What a command transaction hands back: the printable text of every line handled during it, joined in
// arrival order ("value" then "OK" gives "valueOK"), the same lines as received with their line ends, and how
// it ended.
struct Reply {
    QByteArray text;
    ReplyEnd end = ReplyEnd::Timeout;
    QByteArray raw;
};

// How the end of a reply is found.
enum class ReplyCompletion {
    OkLine,         // a line reading "OK" or "ERROR" (the adapter)
    OkOrCodedError, // the same, or a line beginning "ERROR:(" (an HC-05's refusal)
    AnyLine,        // the first line that says anything; "+ERR" or "ERROR" is a refusal
    Quiet,          // the line went quiet after the reply's first byte: such replies have no line end
};

// One command as it goes onto the line, and how its reply ends.
struct Transmission {
    QByteArray text;    // the command, without its end
    QByteArray lineEnd; // "\n\r" (the adapter), "\r\n", or nothing
    bool paced = true;  // one character per pacing interval, or all in one write
    ReplyCompletion completion = ReplyCompletion::OkLine;
    QByteArray shown;         // what the log shows of the command (a secret masked); empty: the text itself
    bool secretReply = false; // the reply carries a secret the log masks
    int waitMs = 0;           // how long the reply may take to end
    // A quiet reply known in advance ("OKsetname"): it is whole as soon as it has come, with no wait for the
    // quiet after it. Empty: unknown.
    QByteArray expected;
};

// Whether a command and its reply carry a secret that the system log must not show.
enum class Secrecy { Plain, Secret };
