// The server's end: the first ending signal drains (the sessions told, a time given them to
// end in), a second one or SIGINT stops at once; after a drain, /metrics is still served for
// the scrape that sees the last counts.
#pragma once

#include <optional>

#include "console/device.hpp"
#include "front/web/server_listener.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/session_table.hpp"
#include "front/web/web_asio.hpp"

namespace kudocard::web {

class Drain {
public:
    Drain(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
          Listener& listener, SessionTable& sessions);

    // The ending signals waited for, each in turn.
    void start();
    // An ending signal has come, or the server stops: no new session is started.
    bool ending() const { return stopping_ || end_signal_ != 0; }
    // The first ending signal, the one the server ends with.
    int end_signal() const { return end_signal_; }

    // A signal sent to a session as well: the first drains, as the server's own; the copies
    // that every session of the same kill sends on are not a second.
    void session_signalled(int signal_number);
    // The last session has ended: a drain ends with it.
    void sessions_ended();
    // The server stops after wait, as if sent SIGTERM then (its maker cannot be started).
    void stop_after(Clock::duration wait);
    // /metrics was answered: something scrapes this server.
    void scraped();
    // After a drain, where something has scraped /metrics, it is served until it has been
    // scraped once more, with the sessions' ends counted, or for metrics_linger at most;
    // another ending signal ends that at once.
    void serve_last_counts();

private:
    void start_drain(int signal_number);
    void stop(int signal_number, bool drained = false);

    net::io_context& io_;
    const ServeSettings& settings_;
    ServerCounts& counts_;
    Listener& listener_;
    SessionTable& sessions_;
    net::signal_set signals_;
    net::steady_timer drain_timer_;
    net::steady_timer linger_timer_;
    int end_signal_ = 0;  // the first ending signal
    bool stopping_ = false;
    bool drained_ = false;    // stopped at the drain's end, not by a second signal
    bool lingering_ = false;  // the sessions have ended; /metrics is still served
    bool scraped_ = false;    // /metrics has been asked for: something scrapes this server
    std::optional<Instant> drained_by_session_;  // when a session's signal started the drain
};

}  // namespace kudocard::web
