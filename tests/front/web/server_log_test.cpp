// The server's log lines, as text and as JSON.
#include <gtest/gtest.h>

#include <string>

#include "front/web/server_log.hpp"

namespace kudocard {
namespace {

// Feeds events to log_line and compares the whole line it returns, first as text and then as JSON,
// with what the row expects. The time is passed in as "T", so no result hangs on the clock; it
// shows in the JSON and not in the text. The rows share no state, so one can be added or moved
// freely.
TEST(ServerLog, TextAsItWasAndJsonOneObjectALine) {
    struct Case {
        LogEvent event;
        const char* text;
        const char* json;
    };
    // In these rows a session of 0 and a seconds of -1 leave no trace in either form. Extra fields
    // stand before the reason in text but after it in JSON, and text turns the key drain_seconds
    // into "drain seconds".
    const Case cases[] = {
        {{"session_started", 3, "127.0.0.1:5000", {}},
         "kudocard: session 3 from 127.0.0.1:5000 started",
         R"({"time":"T","event":"session_started","session":3,"client":"127.0.0.1:5000"})"},
        {{"session_ended", 3, "[::1]:5000", "the tab was closed", 1.25},
         "kudocard: session 3 from [::1]:5000 ended after 1.2 s: the tab was closed",
         R"({"time":"T","event":"session_ended","session":3,"client":"[::1]:5000","reason":"the tab was closed","seconds":1.250})"},
        {{"session_not_started", 4, "10.0.0.1:1", "cannot fork"},
         "kudocard: session 4 from 10.0.0.1:1 not started: cannot fork",
         R"({"time":"T","event":"session_not_started","session":4,"client":"10.0.0.1:1","reason":"cannot fork"})"},
        {{"draining", 0, {}, {}, -1, {log_number("sessions", 2), log_number("drain_seconds", 25)}},
         "kudocard: draining: sessions 2, drain seconds 25",
         R"({"time":"T","event":"draining","sessions":2,"drain_seconds":25})"},
        {{"print",
          2,
          "a",
          "no such queue \"x\"",
          -1,
          {log_text("destination", "x"), log_text("result", "failed")}},
         "kudocard: session 2 from a print: destination x, result failed: no such queue \"x\"",
         R"({"time":"T","event":"print","session":2,"client":"a","reason":"no such queue \"x\"","destination":"x","result":"failed"})"},
        {{"tab_refused",
          0,
          "10.0.0.1:1",
          "every session is taken",
          -1,
          {log_number("sessions", 40), log_number("max_sessions", 40)}},
         "kudocard: tab from 10.0.0.1:1 refused: sessions 40, max sessions 40: every session is "
         "taken",
         R"({"time":"T","event":"tab_refused","client":"10.0.0.1:1","reason":"every session is taken","sessions":40,"max_sessions":40})"},
        {{"session_ended", 1, "a", "quote \" back\\slash \n\x01"},
         "kudocard: session 1 from a ended: quote \" back\\slash \n\x01",
         R"({"time":"T","event":"session_ended","session":1,"client":"a","reason":"quote \" back\\slash \u000a\u0001"})"},
    };
    for (const Case& c : cases) {
        // Text passes quotes, the line break and the control byte through unchanged, and 1.25 s is
        // cut to one decimal, 1.2.
        EXPECT_EQ(log_line(c.event, false, "T"), c.text);
        EXPECT_EQ(log_line(c.event, true, "T"), c.json);
    }
}

}  // namespace
}  // namespace kudocard
