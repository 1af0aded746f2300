// The server process of `kudocard --serve`: it listens, answers the page, checks each request
// and starts a session process for each tab's WebSocket upgrade.
#pragma once

#include <optional>

#include "front/web/web_protocol.hpp"
#include "front/web/web_session.hpp"

namespace kudocard {

// Listens at the settings' address, prints the URL to open on standard output, and serves until
// an ending signal. In the server, returns that signal once every session has ended. In a
// session's process, returns 0 with start set: the server's state is gone from that process,
// and the caller opens the session on start. Throws DeviceUnavailable when it cannot listen.
int run_server(const ServeSettings& settings, std::optional<SessionStart>& start);

}  // namespace kudocard
