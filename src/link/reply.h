#pragma once

#include <QByteArray>

// How a command transaction ended.
enum class ReplyEnd {
    Ok,      // a line reading exactly "OK" was handled
    Error,   // a line reading exactly "ERROR" was handled
    Timeout, // the wait ran out (or the port was lost, or nothing was sent)
};

// What a command transaction hands back: the printable text of every line handled during it, joined in
// arrival order ("value" then "OK" gives "valueOK"), and how it ended.
struct Reply {
    QByteArray text;
    ReplyEnd end = ReplyEnd::Timeout;
};

// Whether a command and its reply carry a secret that the system log must not show.
enum class Secrecy { Plain, Secret };
