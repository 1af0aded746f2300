// The window front end (SDL2). It is the window module (system/module.hpp): the executable does not
// link SDL, and open_window_device loads the module the first time a window is opened.
#pragma once

#include <memory>
#include <string>

#include "console/device.hpp"
#include "front/device_unavailable.hpp"
#include "print/printer.hpp"

namespace kudocard {

// Opens the window; throws DeviceUnavailable, also when the window module is missing or broken.
std::unique_ptr<Device> open_window_device(Printer& printer);

// The window module's one entry point, kudocard_open_window: the window for printer, or null
// with a one-line reason in error. version is the program's; a module of another refuses.
// end_fd becomes readable when the program is to end (an ending signal, end_signals.hpp): a
// wait of the window then reports the end of input at once. -1 for none.
using OpenWindowEntry = Device*(const char* version, Printer& printer, int end_fd,
                                std::string& error);
inline constexpr const char* open_window_entry = "kudocard_open_window";

}  // namespace kudocard
