#pragma once

#include <QString>

#include <memory>

// Another program holding a file open without sharing it, as a virus scanner or a spreadsheet does on
// Windows: there the file can't be replaced meanwhile. Unix has no such hold: holdOpen() gives nothing.
class FileHold {
public:
    virtual ~FileHold() = default;
    virtual void release() = 0;
};
std::unique_ptr<FileHold> holdOpen(const QString &path);
