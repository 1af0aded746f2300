#include "front/web/server_drain.hpp"

#include <csignal>

#include "front/web/server_log.hpp"
#include "system/end_signals.hpp"

namespace kudocard::web {

namespace {

// How long /metrics is still served after a drain, for the scrape that sees its last counts:
// Prometheus's usual scrape interval. The first scrape after the sessions' end ends it sooner.
constexpr auto metrics_linger = std::chrono::seconds(15);

}  // namespace

Drain::Drain(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
             Listener& listener, SessionTable& sessions)
    : io_(io),
      settings_(settings),
      counts_(counts),
      listener_(listener),
      sessions_(sessions),
      signals_(io),
      drain_timer_(io),
      linger_timer_(io) {
    // Every ending signal ends the server; each comes to start's wait.
    for (const int s : ending_signals())
        if (s != SIGPIPE) signals_.add(s);
}

void Drain::session_signalled(int signal_number) {
    if (end_signal_ != 0 || stopping_) return;
    start_drain(signal_number);
    drained_by_session_ = Clock::now();
}

void Drain::sessions_ended() {
    if (counts_.draining && !stopping_) stop(end_signal_, true);
}

void Drain::stop_after(Clock::duration wait) {
    drain_timer_.expires_after(wait);
    drain_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec && !stopping_) stop(SIGTERM);
    });
}

void Drain::scraped() {
    scraped_ = true;
    // The last counts scraped: the server ends once the answer is on its way.
    if (lingering_) {
        linger_timer_.expires_after(std::chrono::milliseconds(200));
        linger_timer_.async_wait([this](boost::system::error_code ec) {
            if (!ec) io_.stop();
        });
    }
}

void Drain::serve_last_counts() {
    if (!drained_ || !scraped_) return;
    lingering_ = true;
    signals_.cancel();
    io_.restart();
    signals_.async_wait([this](boost::system::error_code ec, int) {
        if (!ec) io_.stop();
    });
    linger_timer_.expires_after(metrics_linger);
    linger_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) io_.stop();
    });
    io_.run();
}

void Drain::start() {
    signals_.async_wait([this](boost::system::error_code ec, int signal_number) {
        if (ec) return;
        // The server's own copy of the kill a session passed on first is no second signal.
        const bool same_kill = drained_by_session_ && signal_number == end_signal_ &&
                               Clock::now() - *drained_by_session_ < std::chrono::seconds(1);
        drained_by_session_.reset();
        // The first ending signal drains; a second, or SIGINT (Ctrl-C), stops at once.
        if (!same_kill) {
            if (end_signal_ == 0 && signal_number != SIGINT) start_drain(signal_number);
            else stop(end_signal_ != 0 ? end_signal_ : signal_number);
        }
        if (!stopping_) start();
    });
}

void Drain::start_drain(int signal_number) {
    end_signal_ = signal_number;
    sessions_.set_ending();
    counts_.draining = true;
    const auto seconds = settings_.drain_time.count();
    write_log({"draining",
               0,
               {},
               {},
               -1,
               {log_number("sessions", sessions_.size()), log_number("drain_seconds", seconds)}},
              settings_.json_log);
    if (sessions_.size() == 0) return stop(signal_number, true);
    sessions_.tell_drain(seconds);
    drain_timer_.expires_after(settings_.drain_time);
    drain_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec && !stopping_) stop(end_signal_, true);
    });
}

void Drain::stop(int signal_number, bool drained) {
    if (end_signal_ == 0) end_signal_ = signal_number;
    sessions_.set_ending();
    stopping_ = true;
    drained_ = drained;
    listener_.stop(drained);
    io_.stop();
}

}  // namespace kudocard::web
