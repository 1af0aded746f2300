// What every front end throws when it cannot be opened.
#pragma once

#include <stdexcept>

namespace kudocard {

// No display to open, no address to listen at, or the front end's module is missing or
// broken; what() is a one-line message (without the program name, which main puts in front).
struct DeviceUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kudocard
