// The server's counts in Prometheus's text format.
#include <gtest/gtest.h>

#include <string>

#include "front/web/server_metrics.hpp"

namespace kudocard {
namespace {

// Fills a ServerCounts by hand and through its counting calls, has metrics_text turn it into one
// text, and looks for the expected pieces in that text. The three ended sessions are chosen to
// fall below, on and beyond bucket bounds. The last checks turn names back into SessionEnd values
// and need no counts.
TEST(ServerMetrics, CountsInPrometheusTextWithCumulativeBuckets) {
    ServerCounts counts;
    counts.sessions_active = 2;
    counts.sessions_started = 5;
    counts.count_end(SessionEnd::tab_closed, 5);    // le 10
    counts.count_end(SessionEnd::idle, 600);        // le 600 exactly
    counts.count_end(SessionEnd::crashed, 100000);  // +Inf only
    counts.count_refusal(Refusal::flood);
    counts.count_refusal(Refusal::flood);
    // The refusal comes from an HTTP status here: 403 is counted under no_token, apart from the
    // two floods.
    counts.count_refusal(refusal_of_status(403));
    counts.draining = true;
    const std::string text = metrics_text(counts);
    // Buckets are cumulative: 5 s is in le 10 and in the later ones, 600 s joins at le 600 to make
    // 2, and 100000 s makes 3 at +Inf. The sum is 5 + 600 + 100000 = 100605.
    const char* expected[] = {
        "# TYPE kudocard_sessions_active gauge\nkudocard_sessions_active 2\n",
        "kudocard_sessions_started_total 5\n",
        "kudocard_sessions_ended_total{reason=\"tab_closed\"} 1\n",
        "kudocard_sessions_ended_total{reason=\"crashed\"} 1\n",
        "kudocard_sessions_ended_total{reason=\"program_ended\"} 0\n",
        "kudocard_session_duration_seconds_bucket{le=\"10\"} 1\n",
        "kudocard_session_duration_seconds_bucket{le=\"300\"} 1\n",
        "kudocard_session_duration_seconds_bucket{le=\"600\"} 2\n",
        "kudocard_session_duration_seconds_bucket{le=\"14400\"} 2\n",
        "kudocard_session_duration_seconds_bucket{le=\"+Inf\"} 3\n",
        "kudocard_session_duration_seconds_sum 100605\n",
        "kudocard_session_duration_seconds_count 3\n",
        "kudocard_requests_refused_total{reason=\"flood\"} 2\n",
        "kudocard_requests_refused_total{reason=\"no_token\"} 1\n",
        "kudocard_draining 1\n",
    };
    // The closing line break in each piece pins the value, so 2 does not match 25; the order of
    // the pieces is not checked.
    for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(session_end_named("idle"), SessionEnd::idle);
    // A name that is not known becomes failed, not an error.
    EXPECT_EQ(session_end_named("nonsense"), SessionEnd::failed);
}

}  // namespace
}  // namespace kudocard
