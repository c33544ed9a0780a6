#pragma once

#include <QString>

// A provision run that can't start, said in words before anything is sent: a usage, profile, PIN file or
// record that is wrong (Usage), or no port to work on (Port). Front ends show the message as it is.
struct SetupError {
    enum class Kind { Usage, Port };
    Kind kind = Kind::Usage;
    QString message;
};
