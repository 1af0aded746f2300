// The window front end (SDL2).
#pragma once

#include <memory>
#include <stdexcept>

#include "console/device.hpp"
#include "printer.hpp"

namespace kudocard {

// No display to open, or the window could not be made; what() is a one-line message
// (without the program name, which main puts in front).
struct DeviceUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opens the window; throws DeviceUnavailable.
std::unique_ptr<Device> open_window_device(Printer& printer);

}  // namespace kudocard
