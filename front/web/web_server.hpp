// The browser front end: `kudocard --serve`. One server process listens, answers the page and
// forks one session process per tab at its WebSocket upgrade; each session runs the program
// as in a terminal, with a device that shows its frames in the tab and takes its keys.
#pragma once

#include <memory>

#include "console/device.hpp"
#include "print/printer.hpp"
#include "front/web/web_protocol.hpp"
#include "front/device_unavailable.hpp"

namespace kudocard {

struct ServeOutcome {
    // In a session's process: the tab's device, to run the program on. Empty in the server.
    std::unique_ptr<Device> session;
    // In the server: the signal (SIGTERM or SIGINT) that ended it, after every session ended.
    int end_signal = 0;
};

// Listens at the settings' address, prints the URL to open on standard output, and serves
// until SIGTERM or SIGINT. Returns in the server when it has ended, and in each forked
// session process with that session's device (the server's state gone from it). printer is
// where F prints, or nullptr to offer the tab the page as a download, a PDF with the look.
// Throws DeviceUnavailable when it cannot listen.
ServeOutcome serve(const ServeSettings& settings, Printer* printer, PageLookSource look);

}  // namespace kudocard
