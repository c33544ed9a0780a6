#pragma once

#include "reply.h"
#include "replyrules.h"
#include "vocabulary.h"

#include <QByteArray>
#include <QString>

// The adapter's serial settings as last read; a write asks before changing any of them.
struct RememberedSettings {
    int nOldBaud = 0;
    int nOldParity = 0;
    int nOldStopBit = 0;
    bool nOldFlow = false;
};

enum class ParamDirection { Read, Write };

// What a parameter read or write needs from the window: the command link, the pause, the form's controls,
// the confirmation box and the port button.
class ParamHost {
public:
    virtual ~ParamHost() = default;
    virtual Reply SendCommand(const QByteArray &command, Secrecy secrecy) = 0;
    virtual void pause() = 0; // blocking: nothing is handled meanwhile
    virtual ControlValue value(Key key) const = 0;
    virtual void setValue(Key key, const ControlValue &value) = 0;
    // The 8-bit form of a text control, as it goes onto the line.
    virtual QByteArray commandText(Key key) const = 0;
    virtual bool confirmSettingChange() = 0; // true on Yes
    virtual void btnPortClick() = 0;
    // A step of a read or write begins: step of total (from 1), the parameter's keyword. For a progress
    // display; the default shows nothing.
    virtual void stepStarted(ParamDirection, int, int, const char *) {}
};
