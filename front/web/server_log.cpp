/*
 * Turns events into log lines and writes them to standard error. write_log() takes the time when
 * JSON needs it, log_line() builds the text or JSON form, and one call writes the line with its
 * newline. Nothing is kept between calls, and the events' string views need to last only for the
 * call.
 */
#include "front/web/server_log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kudocard {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they are copied unchanged, which keeps UTF-8 whole.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out.append(escaped);
        } else {
            out.push_back(ch);
        }
    }
    return out + "\"";
}

namespace {

std::string text_line(const LogEvent& e) {
    // "session N from CLIENT VERB", "tab from CLIENT VERB" or the event alone.
    std::string line = "kudocard:";
    std::string_view verb = e.event;
    if (e.session > 0) line += " session " + std::to_string(e.session);
    // Tested while the prefix is still there; the lines below strip it from the verb.
    if (verb.starts_with("tab_")) line += " tab";
    if (!e.client.empty()) line.append(" from ").append(e.client);
    if (verb.starts_with("session_")) verb.remove_prefix(8);
    if (verb.starts_with("tab_")) verb.remove_prefix(4);
    line += " ";
    for (const char ch : verb) line.push_back(ch == '_' ? ' ' : ch);
    if (e.seconds >= 0) {
        char after[48];
        std::snprintf(after, sizeof after, " after %.1f s", e.seconds);
        line += after;
    }
    // Only the first field follows a colon: a_b with 2 and c with x give ": a b 2, c x".
    const char* between = ": ";
    for (const LogField& f : e.fields) {
        line.append(between);
        for (const char ch : f.name) line.push_back(ch == '_' ? ' ' : ch);
        line.append(" ").append(f.is_number ? std::to_string(f.number) : std::string(f.text));
        between = ", ";
    }
    if (!e.reason.empty()) line.append(": ").append(e.reason);
    return line;
}

}  // namespace

// JSON leaves out what the event does not have: session 0, an empty client or reason, negative
// seconds. A duration of 0 is said, as 0.000.
std::string log_line(const LogEvent& e, bool json, std::string_view time) {
    if (!json) return text_line(e);
    std::string line = "{\"time\":" + json_string(time) + ",\"event\":" + json_string(e.event);
    if (e.session > 0) line += ",\"session\":" + std::to_string(e.session);
    if (!e.client.empty()) line += ",\"client\":" + json_string(e.client);
    if (!e.reason.empty()) line += ",\"reason\":" + json_string(e.reason);
    if (e.seconds >= 0) {
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, ",\"seconds\":%.3f", e.seconds);
        line += seconds;
    }
    for (const LogField& f : e.fields)
        line += "," + json_string(f.name) + ":" +
                (f.is_number ? std::to_string(f.number) : json_string(f.text));
    return line + "}";
}

void write_log(const LogEvent& event, bool json) {
    std::string time;
    // The text form carries no time, so none is made for it.
    if (json) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        // The part below a second of the same now, so that it belongs to the seconds printed
        // before it.
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        char text[40];
        // n is the length written, without the null, so the milliseconds and the Z for UTC go on
        // right where the seconds end.
        const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
        time = text;
    }
    const std::string line = log_line(event, json, time) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void write_log_message(std::string_view event, std::string_view text, bool json) {
    // Session 0 and the empty client drop out, leaving time, event and reason. The text form below
    // does not show the event's name.
    if (json) return write_log({event, 0, {}, text}, true);
    const std::string line = "kudocard: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kudocard
