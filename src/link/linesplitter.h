#pragma once

#include <QByteArray>

#include <functional>

// Cuts the received byte stream into lines at a one-byte terminator and hands each line to a handler.
//
// A line holds the bytes after the end of the previous line up to, not including, the next terminator. The
// first byte after the end of a line always opens the next line, even when it is itself a terminator, so an
// adapter that ends its lines with CR LF gives lines that begin with LF. NUL is delivered as a space. A line
// keeps at most maxLineLength bytes: the newest ones. Lines are delivered in order, one call each; bytes fed
// while a handler runs (from a nested event loop) are queued behind the current batch, never interleaved.
// Opening or closing the port does not touch the line in progress; reset() discards it.
class LineSplitter {
public:
    using Handler = std::function<void(const QByteArray &line)>; // must not throw

    static constexpr qsizetype maxLineLength = 999;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setTerminator(char terminator) { m_terminator = terminator; }

    void feed(const QByteArray &bytes);
    void reset(); // discards the line in progress; queued bytes still follow
    // Delivers the line in progress as it is, without its terminator (a reply that ends when the line goes
    // quiet); nothing when no line is open.
    void flushLine();
    // The line in progress, as received so far (NUL as a blank).
    const QByteArray &pending() const { return m_line; }

private:
    void take(const char *bytes, qsizetype count);
    void deliver();

    Handler m_handler;
    char m_terminator = '\r';
    QByteArray m_line;      // the line in progress
    QByteArray m_delivered; // the line being handled
    bool m_lineOpen = false;
    QByteArray m_queue;
    qsizetype m_queuePos = 0;
    bool m_delivering = false;
};
