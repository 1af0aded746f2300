// The browser front end: `kudocard --serve`. One server process listens, answers the page and
// starts one session process per tab at its WebSocket upgrade; each session runs the program
// as in a terminal, with a device that shows its frames in the tab and takes its keys.
//
// It is the web module (system/module.hpp): the executable does not map Asio, and serve loads
// the module when the program is to serve.
#pragma once

#include <memory>
#include <string>

#include "console/device.hpp"
#include "front/device_unavailable.hpp"
#include "front/web/web_protocol.hpp"
#include "print/printer.hpp"

namespace kudocard {

struct ServeOutcome {
    // In a session's process: the tab's device, to run the program on. Empty in the server.
    std::unique_ptr<Device> session;
    // In the server: the signal that ended it, after every session ended.
    int end_signal = 0;
    // In a session's process that could not start (its end logged): the status to end with.
    int status = 0;
};

// Listens at the settings' address, prints the URL to open on standard output, and serves
// until an ending signal. Returns in the server when it has ended, and in each session
// process with that session's device (the server's state gone from it). printer is where F
// prints, or nullptr to offer the tab the page as a download, a PDF with the look.
// Throws DeviceUnavailable when it cannot listen, also when the web module is missing or broken.
ServeOutcome serve(const ServeSettings& settings, Printer* printer, PageLookSource look);

// The web module's one entry point, kudocard_serve: serve's work, true with the outcome, or
// false with a one-line reason in error. version is the program's; a module of another refuses.
using ServeEntry = bool(const char* version, const ServeSettings& settings, Printer* printer,
                        PageLookSource look, ServeOutcome& outcome, std::string& error);
inline constexpr const char* serve_entry = "kudocard_serve";

}  // namespace kudocard
