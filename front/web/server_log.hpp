// The server's and the sessions' log lines on standard error: free text as a person reads it,
// or with --log-format json one JSON object a line (time, event, session, client, reason).
// Neither ever holds the token or typed text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.hpp"

namespace kudocard {

// A named value of an event beyond the common ones: a number (JSON's number) or a text.
struct LogField {
    std::string_view name;
    std::string_view text;
    long long number = 0;
    bool is_number = false;
};
inline LogField log_number(std::string_view name, long long number) {
    return {name, {}, number, true};
}
inline LogField log_text(std::string_view name, std::string_view text) { return {name, text}; }

// How long since start, in seconds: a session's length as the log says it.
inline double seconds_since(Instant start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct LogEvent {
    std::string_view event;             // session_started, session_ended, session_not_started, ...
    int session = 0;                    // 0 for none
    std::string_view client;            // the tab's address, empty for none
    std::string_view reason;            // why, empty for none
    double seconds = -1;                // how long the session lasted, < 0 for not said
    std::vector<LogField> fields = {};  // in JSON after the others; in text before the reason
};

// The line for event, without its newline: text as "kudocard: session 3 from ADDRESS ended
// after 1.5 s: REASON", or JSON. time is the ISO 8601 UTC time for JSON.
std::string log_line(const LogEvent& event, bool json, std::string_view time);

// Writes event's line to standard error, with the time now.
void write_log(const LogEvent& event, bool json);

// A failure or warning of the program outside any session's events (a token file refused,
// an address it cannot listen at): "kudocard: TEXT" as before, or with json the event
// ("error", "warning") whose reason is text.
void write_log_message(std::string_view event, std::string_view text, bool json);

// text as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace kudocard
