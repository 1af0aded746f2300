/*
 * Keeps the server's tallies and renders them as one Prometheus text. Refusals and session ends
 * are counted in arrays indexed by their enum's value, and the same index finds the label in the
 * matching array of names. Durations are stored one bucket per session and summed up only when
 * metrics_text writes the histogram.
 */
#include "front/web/server_metrics.hpp"

#include <cstdio>

namespace kudocard {
namespace {

void add_head(std::string& out, std::string_view name, std::string_view type,
              std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void add_sample(std::string& out, std::string_view name, std::string_view labels, double value) {
    char number[64];
    // 17 significant digits let any finite double be read back exactly; a whole count is printed
    // without a fraction, 3 as "3".
    std::snprintf(number, sizeof number, "%.17g", value);
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(number).append("\n");
}

// names[i] labels values[i], so the names must stay in the order of the enum that indexes the
// values; the shared N checks only their number.
template <std::size_t N>
void add_labelled(std::string& out, std::string_view name, std::string_view label,
                  const std::array<std::string_view, N>& names,
                  const std::array<std::uint64_t, N>& values) {
    for (std::size_t i = 0; i < N; ++i)
        add_sample(out, name, std::string(label) + "=\"" + std::string(names[i]) + "\"",
                   static_cast<double>(values[i]));
}

std::string bound_text(double bound) {
    char number[32];
    // %g drops trailing zeros, so 14400 becomes "14400"; it keeps six significant digits, and a
    // bound needing more would be rounded in its label.
    std::snprintf(number, sizeof number, "%g", bound);
    return number;
}

}  // namespace

// Covers the refusals that are answered with an HTTP status; 400 and any status not listed count
// as bad_request. Busy, draining, fork_failed and flood have no status here and are counted
// directly.
Refusal refusal_of_status(unsigned status) {
    switch (status) {
    case 404: return Refusal::not_found;
    case 405: return Refusal::wrong_method;
    case 421: return Refusal::wrong_host;
    case 403: return Refusal::no_token;
    case 426: return Refusal::not_websocket;
    case 431: return Refusal::header_too_large;
    default: return Refusal::bad_request;
    }
}

SessionEnd session_end_named(std::string_view name) {
    for (std::size_t i = 0; i < session_end_names.size(); ++i)
        if (session_end_names[i] == name) return static_cast<SessionEnd>(i);
    return SessionEnd::failed;
}

void ServerCounts::count_end(SessionEnd how, double seconds) {
    ++sessions_ended[static_cast<std::size_t>(how)];
    // Finds the first bound not below the duration. A bound belongs to its own bucket, as "le"
    // demands: 10 s goes to bucket 0, 75 s passes 10 and 60 and goes to bucket 2, and anything
    // over 14400 s to the extra last bucket, 7.
    std::size_t bucket = 0;
    while (bucket < duration_bounds.size() && seconds > duration_bounds[bucket]) ++bucket;
    ++duration_buckets[bucket];
    duration_sum += seconds;
}

std::string metrics_text(const ServerCounts& c) {
    std::string out;
    add_head(out, "kudocard_sessions_active", "gauge", "Sessions open now.");
    add_sample(out, "kudocard_sessions_active", "", c.sessions_active);
    add_head(out, "kudocard_connections_pending", "gauge",
             "Connections accepted that are not yet sessions.");
    add_sample(out, "kudocard_connections_pending", "", c.connections_pending);
    add_head(out, "kudocard_sessions_started_total", "counter", "Sessions started.");
    add_sample(out, "kudocard_sessions_started_total", "", static_cast<double>(c.sessions_started));
    add_head(out, "kudocard_sessions_ended_total", "counter", "Sessions ended, by how they ended.");
    add_labelled(out, "kudocard_sessions_ended_total", "reason", session_end_names,
                 c.sessions_ended);
    add_head(out, "kudocard_session_duration_seconds", "histogram", "How long sessions lasted.");
    std::uint64_t cumulative = 0;
    std::uint64_t count = 0;
    // The total includes the last bucket, which has no bound and which the loop below leaves out;
    // +Inf and _count must both show this total.
    for (const std::uint64_t n : c.duration_buckets) count += n;
    for (std::size_t i = 0; i < duration_bounds.size(); ++i) {
        // Each "le" sample includes the shorter sessions too: buckets 2, 1, 0 are written as 2, 3,
        // 3.
        cumulative += c.duration_buckets[i];
        add_sample(out, "kudocard_session_duration_seconds_bucket",
                   "le=\"" + bound_text(duration_bounds[i]) + "\"",
                   static_cast<double>(cumulative));
    }
    add_sample(out, "kudocard_session_duration_seconds_bucket", "le=\"+Inf\"",
               static_cast<double>(count));
    add_sample(out, "kudocard_session_duration_seconds_sum", "", c.duration_sum);
    add_sample(out, "kudocard_session_duration_seconds_count", "", static_cast<double>(count));
    add_head(out, "kudocard_requests_refused_total", "counter",
             "Requests and connections refused, by reason.");
    add_labelled(out, "kudocard_requests_refused_total", "reason", refusal_names, c.refused);
    add_head(out, "kudocard_prints_total", "counter", "Prints from sessions, by result.");
    add_sample(out, "kudocard_prints_total", "result=\"handed_over\"",
               static_cast<double>(c.prints_handed_over));
    add_sample(out, "kudocard_prints_total", "result=\"failed\"",
               static_cast<double>(c.prints_failed));
    add_head(out, "kudocard_draining", "gauge", "1 while the server drains before it stops.");
    add_sample(out, "kudocard_draining", "", c.draining ? 1 : 0);
    return out;
}

}  // namespace kudocard
