#pragma once

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>

#include <functional>

// A capture file: the data lines of one remote connection, as plain text lines ended by CR LF.
//
// Files are named <folder>/YYYYMMDD<n>.txt with the smallest free n from 1 to 100000; the date is read anew
// for each candidate. A file is created exclusively (never an existing name, never through a link), and a
// name that turns out to be taken by anything, a directory or a dangling link included, moves on to the next
// n. Lines are gathered with appendPrintableLine() and handed to the system together by flush(), one write
// for all the lines of a received chunk; writeLine() writes at once, and close() flushes first. Failures
// throw QuillorError with a text that names them.
class CaptureFile {
public:
    static constexpr int maxSequence = 100000;

    static QString fileName(const QDate &date, int n); // "201203051.txt"

    // Creates the next free file in folder. announce(path) runs once the name is chosen, before a failure to
    // create it is thrown, so the log names the file whose creation failed.
    void create(const QString &folder, const std::function<void(const QString &)> &announce);
    void writeLine(const QByteArray &text); // text, then CR LF, written at once
    // The printable bytes of a received line, then CR LF, gathered for the next flush(); throws when no file
    // is open.
    void appendPrintableLine(QByteArrayView line);
    // Writes what was gathered (one write). What could not be written is reported and dropped, and a line
    // only part of which was written is taken back out of the file: the file holds whole lines only.
    void flush();
    void close(); // flushes, then closes; throws when no file is open
    bool hasPending() const { return !m_pending.isEmpty(); }
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

private:
    QFile m_file;
    QByteArray m_pending; // gathered lines; its room is kept from one chunk to the next
    qint64 m_size = 0;    // what the file holds: whole lines
};
