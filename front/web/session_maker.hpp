// The session maker: a small process forked at the server's start, before the server has
// served anything, that forks each session on the server's word. A session so costs what it
// costs on a fresh server, however many connections the server has been through.
//
// The server asks over the maker's channel (session_channel.hpp):
//   's' start: descriptors {the tab's connection, the session's end of its control channel},
//       text "NUMBER\nPEER\nREQUEST"; the maker answers 'p' "NUMBER PID" or 'f' "NUMBER ERRNO"
//       (the fork failed).
// and the maker tells it of each session's end: 'e' "PID STATUS" (waitpid's status).
// The maker ends with the server: at the channel's end, or killed when the server dies.
#pragma once

#include <optional>

#include "front/web/web_session.hpp"

namespace kudocard {

// Forks the maker. In the server, returns the server's end of the maker's channel. In a session
// process that the maker forked, returns -1 with start set. The maker itself never returns.
// Throws DeviceUnavailable when the maker cannot be made.
int start_session_maker(std::optional<SessionStart>& start);

}  // namespace kudocard
