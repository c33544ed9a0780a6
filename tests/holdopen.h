#pragma once

#include <QString>

#include <memory>

// Another program holding a file open for reading and sharing it for reading only, as a spreadsheet or a
// virus scanner does on Windows: there the file can be read but not replaced meanwhile. Unix has no such
// hold: holdOpen() gives nothing.
class FileHold {
public:
    virtual ~FileHold() = default;
    virtual void release() = 0;
};
std::unique_ptr<FileHold> holdOpen(const QString &path);
