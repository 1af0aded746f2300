// What the server counts, and its text for Prometheus (the text exposition format): a small
// fixed set of label values, none of them a user's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kudocard {

// How a session ended, as the session tells the server (and crashed, failed as the server sees).
enum class SessionEnd : std::uint8_t {
    tab_closed,      // the tab was closed, or its connection broke
    tab_silent,      // the tab stopped answering or reading
    idle,            // no key for the idle time
    program_ended,   // Q or Ctrl-C in the program
    server_stopped,  // ended by the server's stop or the drain's end
    crashed,         // died of a signal of its own
    failed,          // ended otherwise, or its upgrade failed
};
inline constexpr std::array<std::string_view, 7> session_end_names = {
    "tab_closed", "tab_silent", "idle", "program_ended", "server_stopped", "crashed", "failed"};

// Why a request or a connection was refused.
enum class Refusal : std::uint8_t {
    bad_request,       // not HTTP this server reads, or two Host headers
    header_too_large,  // over --header-size
    not_found,         // a path the server does not serve
    wrong_method,      // not GET
    wrong_host,        // a Host it does not answer to
    no_token,          // without the token, or from a page of another origin
    not_websocket,     // /ws without an upgrade
    busy,              // every session taken
    draining,          // the server is stopping
    fork_failed,       // the session could not be started
    flood,             // dropped: too many connections not yet sessions
    resume_refused,    // a reconnection without its session's secret
};
inline constexpr std::array<std::string_view, 12> refusal_names = {
    "bad_request", "header_too_large", "not_found",     "wrong_method",
    "wrong_host",  "no_token",         "not_websocket", "busy",
    "draining",    "fork_failed",      "flood",         "resume_refused"};

// The refusal an HTTP status of judge_request stands for.
Refusal refusal_of_status(unsigned status);

// The name a session's end goes by, and back (nullopt-like: failed for an unknown name).
SessionEnd session_end_named(std::string_view name);

// The session durations' histogram's upper bounds, in seconds (the last, +Inf, implied).
inline constexpr std::array<double, 7> duration_bounds = {10, 60, 300, 600, 1800, 3600, 14400};

struct ServerCounts {
    int sessions_active = 0;
    int connections_pending = 0;  // connections not yet sessions
    std::uint64_t sessions_started = 0;
    std::array<std::uint64_t, session_end_names.size()> sessions_ended{};
    std::array<std::uint64_t, refusal_names.size()> refused{};
    std::array<std::uint64_t, duration_bounds.size() + 1> duration_buckets{};  // not cumulative
    double duration_sum = 0;
    std::uint64_t prints_handed_over = 0;
    std::uint64_t prints_failed = 0;
    bool draining = false;

    void count_end(SessionEnd how, double seconds);
    void count_refusal(Refusal why) { ++refused[static_cast<std::size_t>(why)]; }
};

// The counts in Prometheus's text format, each metric with its HELP and TYPE.
std::string metrics_text(const ServerCounts& counts);

}  // namespace kudocard
