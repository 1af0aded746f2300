/*
 * Answers health and metrics requests from the facts and counts passed in, and holds no state.
 */
#include "front/web/server_probes.hpp"

namespace kudocard {

namespace {
constexpr const char* plain_text = "text/plain; charset=utf-8";
}  // namespace

std::optional<ProbeAnswer> probe_answer(const ProbeFacts& facts, const ServerCounts& counts) {
    // Without a '?' find gives npos and the whole target is the path; "/readyz?x=1" gives
    // "/readyz".
    const std::string_view path = facts.target.substr(0, facts.target.find('?'));
    if (facts.metrics_listener) {
        if (facts.method == "GET" && path == "/metrics")
            return ProbeAnswer{200, metrics_text(counts),
                               "text/plain; version=0.0.4; charset=utf-8"};
        // The metrics listener's requests all end here, never in nullopt.
        return ProbeAnswer{404, "There is nothing here."};
    }
    // Tested before the method, so other paths go back to the caller whatever their method.
    if (path != "/healthz" && path != "/readyz") return std::nullopt;
    if (facts.method != "GET")
        return ProbeAnswer{405, "Only GET is answered here.", plain_text, true};
    if (path == "/healthz")
        return facts.healthy ? ProbeAnswer{200, "ok"}
                             : ProbeAnswer{503,
                                           "sessions cannot be started: the session maker "
                                           "cannot be started again"};
    if (facts.ready) return ProbeAnswer{200, "ready"};
    return ProbeAnswer{503, "not ready"};
}

}  // namespace kudocard
