#pragma once

#include "errors.h"

// An error of the serial component, e.g. its output queue staying full.
class EVaCommError : public QuillorError {
public:
    using QuillorError::QuillorError;
};

// The port could not be opened; the text says why in plain words, with the fix where there is one.
class EPortOpenError : public EVaCommError {
public:
    using EVaCommError::EVaCommError;
};
