#pragma once

#include "paramform.h"
#include "reply.h"

#include <QByteArray>

// The adapter's serial settings as last read; a write asks before changing any of them.
struct RememberedSettings {
    int nOldBaud = 0;
    int nOldParity = 0;
    int nOldStopBit = 0;
    bool nOldFlow = false;
};

enum class ParamDirection { Read, Write };

// What a parameter read or write needs from the session that runs it: the command link, the pause, the form,
// the confirmation of a serial setting's change and the close of the port after a speed change.
class ParamHost {
public:
    virtual ~ParamHost() = default;
    virtual Reply SendCommand(const QByteArray &command, Secrecy secrecy) = 0;
    virtual void pause() = 0; // blocking: nothing is handled meanwhile
    virtual ParamForm &form() = 0;
    virtual bool confirmSettingChange() = 0; // true on Yes
    // The adapter was told a new speed: the port at the old speed is of no more use.
    virtual void closePortAfterSpeedChange() = 0;
    // A step of a read or write begins: step of total (from 1), the parameter's keyword. For a progress
    // display; the default shows nothing.
    virtual void stepStarted(ParamDirection, int, int, const char *) {}
    // Whether the read or write under way must end now, sending nothing more (a remote device connected: what
    // follows would go over the air to it).
    virtual bool sequenceStopped() const { return false; }
};
