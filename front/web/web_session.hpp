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
    int number = 0;       // the session's number, for the log and to be found by
    int control = -1;     // the session's end of its control channel to the server
    std::string secret;   // what a tab that comes back to the session shows (the server made it)
};

// The control channel (session_channel.hpp) between the server and one session.
// The server tells the session:
//   'd' "SECONDS": the server drains; it ends the session in SECONDS.
//   'c' "REQUEST", with the descriptor of a connection: a tab's upgrade request that names
//       this session (a "resume" of the form NUMBER.SECRET in its query), read and not yet
//       answered; the session answers it.
// The session tells the server:
//   'x' "END": how it ended, a name of session_end_names, just before its process ends.
//   'P' "handed_over" or "failed": a print's result.
// Either side's end is the other's news that it is gone: a session whose server is gone ends.

// The tab's device; throws DeviceUnavailable when the upgrade cannot be completed. printer is
// where F prints, or nullptr to offer the tab the page as a download.
std::unique_ptr<Device> open_web_session(SessionStart start, const ServeSettings& settings,
                                         Printer* printer, PageLookSource look);

}  // namespace kudocard
