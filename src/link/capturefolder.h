#pragma once

#include <QString>

// Where the capture files of a program go: its own folder when the user may create files there (a copy run
// from a build tree or a folder of the user's), otherwise a fallback folder, the user's documents folder's
// Quillor subfolder for the installed program, whose own folder (/usr/bin) nobody but root may write.
//
// The choice is made each time a capture file is about to be created, not once at start-up: the fallback
// folder is created only when a capture needs it, and a folder whose permissions or mount change while the
// program runs is judged as it is then.
class CaptureFolder {
public:
    // A single folder, no fallback: a capture file that can't be created there fails with an error naming it.
    // Implicit, so that a plain folder path can stand where a capture folder is expected.
    CaptureFolder(const QString &preferred = {}, const QString &fallback = {});

    // The program's own folder, falling back on <documents>/Quillor.
    static CaptureFolder forProgram();

    // Whether the user may create files in folder: an existing directory that is writable and searchable for
    // the calling user (a read-only mount counts as not writable).
    static bool mayCreateFilesIn(const QString &folder);

    // The folder a new capture file goes to: the preferred one when the user may create files there or there
    // is no fallback; else the fallback, created with its parents if missing. A folder that can't be created
    // shows when the file is created in it, as an error naming the file.
    QString forNewFile() const;

    QString preferred() const { return m_preferred; }
    QString fallback() const { return m_fallback; }

private:
    QString m_preferred;
    QString m_fallback;
};
