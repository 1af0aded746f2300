// The server's probes: /healthz and /readyz on the main listener, /metrics on its own. No token
// is asked and nothing but the status is told (and the counts, where only the metrics
// listener reaches).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "front/web/server_metrics.hpp"

namespace kudocard {

struct ProbeAnswer {
    unsigned status = 200;
    std::string body;
    const char* type = "text/plain; charset=utf-8";
    bool wrong_method = false;  // a refusal to count
};

struct ProbeFacts {
    std::string_view method;
    std::string_view target;  // path and query
    bool metrics_listener = false;
    bool ready = false;   // takes new tabs
    bool healthy = true;  // can serve at all (its session maker can be started)
};

// The probe's answer, or nullopt for a request that is not a probe's (on the main listener).
std::optional<ProbeAnswer> probe_answer(const ProbeFacts& facts, const ServerCounts& counts);

}  // namespace kudocard
