// The session maker: a small process forked at the server's start, before the server has
// served anything, that forks each session on the server's word. A session so costs what it
// costs on a fresh server, however many connections the server has been through.
//
// The server asks over the maker's channel (session_channel.hpp):
//   's' start: descriptors {the tab's connection, the session's end of its control channel},
//       text "NUMBER\nPEER\nSECRET\nREQUEST" (SECRET: what a tab that comes back shows); the maker answers 'p' "NUMBER PID" or 'f' "NUMBER ERRNO"
//       (the fork failed).
// and the maker tells it of each session's end: 'e' "PID STATUS" (waitpid's status).
// The maker ends with the server: at the channel's end, or killed when the server dies. Its
// sessions do not end with it: each ends when its own control channel to the server does.
#pragma once

#include <sys/types.h>

#include <optional>

#include "front/web/web_session.hpp"

namespace kudocard {

struct MakerProcess {
    pid_t pid = -1;
    int channel = -1;  // the server's end, non-blocking
};

// Forks the maker. In the server, returns the maker. In a session process that the maker
// forked, returns no maker with start set. The maker itself never returns. Throws
// DeviceUnavailable when the maker cannot be made.
MakerProcess start_session_maker(std::optional<SessionStart>& start);

// A new maker for one that died or stalled: the program started again (its own executable,
// its own arguments), so that the new maker and its sessions are as fresh as the first. A
// maker (-1 pid) on failure, errno set.
MakerProcess restart_session_maker();

// In a program that restart_session_maker started: it is the maker, and returns only in a
// session's process, with start set. False in any other program.
bool run_as_session_maker(std::optional<SessionStart>& start);

}  // namespace kudocard
