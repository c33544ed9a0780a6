#pragma once

#include <stdexcept>

// An error that leaves an event handler and is shown to the user in the error box.
class QuillorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
