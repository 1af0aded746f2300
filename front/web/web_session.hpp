// A session of `kudocard --serve`: the device of one tab, in a process of its own. It shows the
// program's frames in the tab and takes its keys, over the WebSocket of the tab's upgrade.
#pragma once

#include <memory>
#include <string>

#include "console/device.hpp"
#include "front/web/web_protocol.hpp"
#include "print/printer.hpp"

namespace kudocard {

// What a session process takes with it from the server.
struct SessionStart {
    int fd = -1;          // the tab's connection, its upgrade request read and not yet answered
    std::string request;  // that request's header as the server read it
    std::string peer;     // the tab's address, for the log
    int number = 0;       // the session's number, for the log
};

// The tab's device; throws DeviceUnavailable when the upgrade cannot be completed. printer is
// where F prints, or nullptr to offer the tab the page as a download.
std::unique_ptr<Device> open_web_session(SessionStart start, const ServeSettings& settings,
                                         Printer* printer, PageLookSource look);

}  // namespace kudocard
