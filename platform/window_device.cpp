/*
 * Refuses every request for a window by throwing DeviceUnavailable.
 */
#include "window_device.hpp"

namespace kudocard {

// Never returns, so callers must catch.
std::unique_ptr<Device> open_window_device(Printer&) {
    throw DeviceUnavailable("the window front end is not part of this build yet; use --terminal");
}

}  // namespace kudocard
