#pragma once

#include <QString>
#include <QStringList>

// Where the capture files of a program go. An installed copy captures into the documents folder of whoever
// runs it, <documents>/Quillor, root included: a capture beside it would land among the system's programs
// (root may write /usr/bin), where removing the package leaves it behind. Any other copy (a build tree, a
// folder of the user's own) captures beside itself when the user may create files there, else in the
// documents folder too.
//
// Which folder a new file goes to is judged each time a capture file is about to be created, not once at
// start-up: the documents folder is created only when a capture needs it, and a folder whose permissions or
// mount change while the program runs is judged as it is then.
class CaptureFolder {
public:
    // A single folder, no fallback: a capture file that can't be created there fails with an error naming it.
    // Implicit, so that a plain folder path can stand where a capture folder is expected.
    CaptureFolder(const QString &preferred = {}, const QString &fallback = {});

    // The capture folder of this program: forProgramIn() with its own folder and systemFolders().
    static CaptureFolder forProgram();

    // The capture folder of a program whose executable is in programFolder: <documents>/Quillor when
    // isInstalledIn(programFolder, systemFolders), else programFolder falling back on <documents>/Quillor.
    static CaptureFolder forProgramIn(const QString &programFolder, const QStringList &systemFolders);

    // The folders whose programs are installed copies: the bin folder of the install prefix this build was
    // configured with, and the system's own trees that the package manager or an administrator fills (/usr,
    // /usr/local included, /opt, /bin and /sbin). On Windows: the Program Files folders and the system's own.
    static QStringList systemFolders();

    // Whether programFolder is one of systemFolders or lies inside one, links resolved (/bin is /usr/bin on
    // a merged-/usr system).
    static bool isInstalledIn(const QString &programFolder, const QStringList &systemFolders);

    // Whether the user may create files in folder: an existing directory that is writable and searchable for
    // the calling user (a read-only mount counts as not writable). On Windows, whose access lists permission
    // bits don't show, a file is created there and removed.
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
