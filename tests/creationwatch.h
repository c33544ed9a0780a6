#pragma once

#include <QList>
#include <QString>

#include <memory>

// Holds every open of a file in a folder until it has looked at the moment: the file as it was created (its
// mode), the process's umask then, and the mode a file gets that another thread creates elsewhere then. What
// a writer does between creating a file and writing it is seen so, however short. Linux only (fanotify's
// permission events, which need root); elsewhere start() gives nothing and says why.
class CreationWatch {
public:
    struct Seen {
        QString name;            // the file's name in the folder
        int mode = 0;            // its permission bits as it was opened
        int umask = 0;           // the process's umask at that moment
        int otherThreadMode = 0; // the permission bits of a file another thread created at that moment
    };
    virtual ~CreationWatch() = default;
    // Ends the watch; what it saw, in order.
    virtual QList<Seen> stop() = 0;

    // Whether this system has such a watch at all; where it has, start() failing is a fault.
    static bool exists();
    static std::unique_ptr<CreationWatch> start(const QString &folder, QString *why);
};

// The process's umask, read without changing it.
int currentUmask();
