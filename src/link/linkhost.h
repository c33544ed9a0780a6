#pragma once

#include <QString>

// What the command link needs from the window that owns it.
class LinkHost {
public:
    virtual ~LinkHost() = default;
    virtual void AddLog(const QString &text) = 0;
    virtual void disableParamButtons() = 0; // btnRead, then btnWrite
};
