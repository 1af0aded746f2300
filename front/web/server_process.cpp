// The server process of `kudocard --serve` (Boost.Beast over Asio, header-only, one thread).
//
// The server only accepts, reads one request within the header limits, checks it, answers the
// page, its health and its readiness, or hands the tab's connection on, and counts. Its parts:
// the listener with the bounds on connections not yet sessions (server_listener.hpp), the
// session table (session_table.hpp), the probes and metrics (server_probes.hpp). It never
// forks a session itself: the session maker (session_maker.hpp), made before the server served
// anything, does. Each session keeps a control channel to the server (web_session.hpp), over
// which the server tells it of a drain and hands it a reconnecting tab's connection.
#include "front/web/server_process.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "front/device_unavailable.hpp"
#include "front/web/server_link.hpp"
#include "front/web/server_listener.hpp"
#include "front/web/server_log.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/server_probes.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/session_maker.hpp"
#include "front/web/session_table.hpp"
#include "front/web/web_asio.hpp"
#include "system/end_signals.hpp"

namespace kudocard {

namespace {

using namespace web;  // NOLINT(google-build-using-namespace): the module's own short names

// Close codes the page tells apart; the reason says which busy.
constexpr auto close_busy = static_cast<websocket::close_code>(1013);  // "try again later"
constexpr auto close_session_ended = static_cast<websocket::close_code>(close_resume_refused);
// How long /metrics is still served after a drain, for the scrape that sees its last counts:
// Prometheus's usual scrape interval. The first scrape after the sessions' end ends it sooner.
constexpr auto metrics_linger = std::chrono::seconds(15);

// After a session could not be started, the server says it is not ready for this long.
constexpr auto unready_after_failed_start = std::chrono::seconds(10);
// How long an upgrade's answer may take to reach the tab before the tab is taken for gone.
constexpr auto delivery_time = std::chrono::seconds(2);
// How long after the answer was taken the tab is looked at again before its session is made.
constexpr auto settle_time = std::chrono::milliseconds(20);
// How long /healthz fails before a server whose maker cannot be started ends.
constexpr auto unhealthy_time = std::chrono::seconds(1);

// The session a reconnecting tab names: "resume=NUMBER.SECRET" in the query.
std::optional<int> resumed_session(std::string_view target) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.starts_with("resume=")) {
            const std::string_view value = pair.substr(7);
            return whole_number(value.substr(0, value.find('.')));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Descriptors up to the hard limit: the bounds, not the soft limit, decide who waits.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string_view text_of(beast::string_view s) { return {s.data(), s.size()}; }

class Server {
public:
    Server(const ServeSettings& settings, MakerProcess maker);

    // Serves until an ending signal ends it; returns that signal. Throws DeviceUnavailable
    // when its session maker cannot be started again, once its sessions have ended.
    int run();

private:
    void answer(const ConnectionPtr& c);
    void open_session(const ConnectionPtr& c, Request request);
    void refuse_busy(const ConnectionPtr& c, Request request, Refusal why);
    void handed(const ConnectionPtr& c);
    void start_failed(const ConnectionPtr& c, Request request, int error);
    void wait_delivered(const ConnectionPtr& c, const std::shared_ptr<std::string>& header,
                        Instant until);
    void start_session(const ConnectionPtr& c, const std::string& header);
    void maker_failed();
    void refused_resume(const ConnectionPtr& c);
    void wait_signals();
    void start_drain(int signal_number);
    void stop(int signal_number, bool drained = false);
    void serve_last_counts();
    bool ready() const;

    const ServeSettings& settings_;
    net::io_context io_;
    ServerCounts counts_;
    Listener listener_;
    SessionTable sessions_;
    net::signal_set signals_;
    net::steady_timer drain_timer_;
    net::steady_timer linger_timer_;
    int end_signal_ = 0;  // the first ending signal
    bool stopping_ = false;
    bool healthy_ = true;      // false once no session maker can be started
    Instant unready_until_{};  // after a session could not be started
    // Refused resumes are logged once a burst: the first, then a count at most every 10 s.
    std::optional<Instant> resume_refusal_logged_;
    std::uint64_t resume_refusals_unlogged_ = 0;
    bool drained_ = false;    // stopped at the drain's end, not by a second signal
    bool lingering_ = false;  // the sessions have ended; /metrics is still served
    bool scraped_ = false;    // /metrics has been asked for: something scrapes this server
    std::optional<Instant> drained_by_session_;  // when a session's signal started the drain
};

Server::Server(const ServeSettings& settings, MakerProcess maker)
    : settings_(settings),
      listener_(io_, settings, counts_, [this](const ConnectionPtr& c) { answer(c); }),
      sessions_(io_, settings, counts_, maker,
                {[this] {
                     // A drain ends as soon as its last session has.
                     if (counts_.draining && !stopping_) stop(end_signal_, true);
                 },
                 [this] { maker_failed(); },
                 // A signal sent to a session as well: the first drains, as the server's own;
                 // the copies that every session of the same kill sends on are not a second.
                 [this](int signal_number) {
                     if (end_signal_ != 0 || stopping_) return;
                     start_drain(signal_number);
                     drained_by_session_ = Clock::now();
                 }}),
      signals_(io_),
      drain_timer_(io_),
      linger_timer_(io_) {
    // Every ending signal ends the server; each comes to wait_signals.
    for (const int s : ending_signals())
        if (s != SIGPIPE) signals_.add(s);
}

int Server::run() {
    ServeSettings shown = settings_;
    shown.port = listener_.endpoint().port();
    // Every address of the machine is none a tablet can open: the link names one of them.
    if (is_wildcard(shown.address))
        if (std::string own = machine_address(); !own.empty()) shown.address = std::move(own);
    // A token from a file stays there: standard output may be a journal that others read.
    const std::string link = session_url(shown, settings_.token_file.empty());
    if (settings_.token_file.empty())
        std::printf("Open this address in a browser; each tab is a session of its own:\n  %s\n",
                    link.c_str());
    else
        std::printf(
            "Open this address in a browser, with #token= and the token of %s after "
            "it; each tab is a session of its own:\n  %s\n",
            settings_.token_file.c_str(), link.c_str());
    // The link as a QR code: on a terminal, and as a picture for the board.
    if (::isatty(STDOUT_FILENO)) std::printf("%s", qr_text(link).c_str());
    if (std::string error;
        !settings_.qr_file.empty() && !write_qr_png(link, settings_.qr_file, error))
        write_log_message("warning",
                          (settings_.json_log ? "" : "warning: ") +
                              std::string("the QR code could not be written to ") +
                              settings_.qr_file + ": " + error,
                          settings_.json_log);
    if (listener_.serves_metrics())
        std::printf("Metrics: http://%s/metrics\n",
                    endpoint_text(listener_.metrics_endpoint()).c_str());
    std::fflush(stdout);
    if (!is_loopback(settings_.address))
        write_log_message("warning",
                          (settings_.json_log ? "" : "warning: ") + std::string("serving at ") +
                              endpoint_text(listener_.endpoint()) +
                              " in plain HTTP: anyone on the network path can read the token "
                              "and the sessions; beyond one room, put the server behind a TLS "
                              "reverse proxy (see the README)",
                          settings_.json_log);
    listener_.start();
    wait_signals();
    sessions_.start();
    io_.run();
    sessions_.end_all();
    if (!healthy_) throw DeviceUnavailable("the session maker cannot be started again");
    if (drained_ && scraped_) serve_last_counts();
    listener_.stop();
    return end_signal_;
}

// After a drain, where something has scraped /metrics, it is served until it has been scraped
// once more, with the sessions' ends counted, or for metrics_linger at most; another ending
// signal ends that at once.
void Server::serve_last_counts() {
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

// No maker can be started: /healthz fails, and the server ends a moment later, with a
// failure status for its supervisor to start it again.
void Server::maker_failed() {
    healthy_ = false;
    write_log({"server_failing", 0, {}, "no session maker can be started: ending"},
              settings_.json_log);
    drain_timer_.expires_after(unhealthy_time);
    drain_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec && !stopping_) stop(SIGTERM);
    });
}

void Server::answer(const ConnectionPtr& c) {
    // The agent check, in HAProxy's words: "drain" while the server serves only the tabs it
    // has (full, draining, or unable to start a session), so that the balancer sends new tabs
    // elsewhere and still this server's tabs' reconnections here.
    if (c->agent) return listener_.answer_line(c, ready() ? "ready\n" : "drain\n");
    Request request = std::move(c->request);
    // Which Host is meant is not for the server to guess (RFC 9112, 3.2).
    if (request.count(http::field::host) > 1)
        return listener_.refuse(c, 400, "That request names its host twice.", Refusal::bad_request);
    ProbeFacts probe;
    probe.method = text_of(request.method_string());
    probe.target = text_of(request.target());
    probe.metrics_listener = c->metrics;
    probe.ready = ready();
    probe.healthy = healthy_;
    // The scrape's own connection is not counted.
    counts_.connections_pending = listener_.pending() - 1;
    if (const std::optional<ProbeAnswer> probed = probe_answer(probe, counts_)) {
        if (probed->wrong_method) counts_.count_refusal(Refusal::wrong_method);
        listener_.respond(c, probed->status, probed->body, false, probed->type);
        if (c->metrics && probed->status == 200) scraped_ = true;
        // The last counts scraped: the server ends once the answer is on its way.
        if (lingering_ && c->metrics && probed->status == 200) {
            linger_timer_.expires_after(std::chrono::milliseconds(200));
            linger_timer_.async_wait([this](boost::system::error_code ec) {
                if (!ec) io_.stop();
            });
        }
        return;
    }
    const auto field = [&](http::field f) {
        const auto it = request.find(f);
        return it == request.end() ? std::string_view{} : text_of(it->value());
    };
    RequestFacts facts;
    facts.method = probe.method;
    facts.target = probe.target;
    facts.host = field(http::field::host);
    facts.origin = field(http::field::origin);
    facts.protocols = field(http::field::sec_websocket_protocol);
    facts.upgrade = websocket::is_upgrade(request);
    const Verdict verdict = judge_request(facts, settings_);
    switch (verdict.kind) {
    case Verdict::Kind::page: return listener_.respond(c, 200, {}, true);
    case Verdict::Kind::refuse:
        return listener_.refuse(c, verdict.status, verdict.reason,
                                refusal_of_status(verdict.status));
    case Verdict::Kind::session: return open_session(c, std::move(request));
    }
}

bool Server::ready() const {
    return healthy_ && !stopping_ && end_signal_ == 0 && sessions_.can_start() &&
           Clock::now() >= unready_until_ && sessions_.taken() < settings_.max_sessions;
}

// The tab is told in the WebSocket's own close, which its page shows: "busy" when every
// session is taken, "cannot start a session now" when none could be started, "stopping" while
// the server drains. The log says each time, and why.
void Server::refuse_busy(const ConnectionPtr& c, Request request, Refusal why) {
    counts_.count_refusal(why);
    const char* reason = why == Refusal::draining      ? "stopping"
                         : why == Refusal::fork_failed ? "cannot start a session now"
                                                       : "busy";
    const char* logged = why == Refusal::draining      ? "the server is draining"
                         : why == Refusal::fork_failed ? "no session can be started now"
                                                       : "every session is taken";
    write_log({"tab_refused",
               0,
               c->peer,
               logged,
               -1,
               {log_number("sessions", sessions_.size()),
                log_number("max_sessions", settings_.max_sessions)}},
              settings_.json_log);
    listener_.close_upgrade(c, std::move(request), close_busy, reason);
}

// A reconnection that names a session without its secret: counted, and logged once a burst.
void Server::refused_resume(const ConnectionPtr& c) {
    counts_.count_refusal(Refusal::resume_refused);
    ++resume_refusals_unlogged_;
    const Instant now = Clock::now();
    if (resume_refusal_logged_ && now - *resume_refusal_logged_ < std::chrono::seconds(10)) return;
    const std::string reason =
        std::to_string(resume_refusals_unlogged_) +
        " reconnection(s) without the session's secret since the last such line";
    write_log({"resume_refused", 0, c->peer, reason}, settings_.json_log);
    resume_refusal_logged_ = now;
    resume_refusals_unlogged_ = 0;
}

// The session could not be started (the fork failed, with error): not ready for a while.
// A tab that went away before its session was made is only let go.
void Server::start_failed(const ConnectionPtr& c, Request request, int error) {
    if (error == ECONNRESET) return handed(c);
    unready_until_ = Clock::now() + unready_after_failed_start;
    refuse_busy(c, std::move(request), Refusal::fork_failed);
}

// The connection is the session's now: the server's copy of it closes.
void Server::handed(const ConnectionPtr& c) {
    listener_.release(c);
    boost::system::error_code ignored;
    c->socket().close(ignored);
}

void Server::open_session(const ConnectionPtr& c, Request request) {
    // A tab that comes back to its session reaches it, during a drain too, so that it can
    // still print; a new session is not started then.
    // A tab that comes back for a session that has ended is told so; it may start a new one.
    if (const auto number = resumed_session(text_of(request.target()))) {
        const std::string secret = sessions_.secret(*number);
        const auto offered =
            offered_resume_secret(text_of(request[http::field::sec_websocket_protocol]));
        if (!secret.empty() && (!offered || !same_token(*offered, secret))) {
            refused_resume(c);
            return listener_.close_upgrade(c, std::move(request), close_session_ended,
                                           "this session cannot be taken up again");
        }
        std::ostringstream text;
        text << request;
        if (sessions_.hand_over(c, std::move(text).str(), *number)) return handed(c);
        return listener_.close_upgrade(c, std::move(request), close_session_ended,
                                       "the connection to the server was lost, and the "
                                       "session with it");
    }
    if (stopping_ || end_signal_ != 0) return refuse_busy(c, std::move(request), Refusal::draining);
    if (sessions_.taken() >= settings_.max_sessions || !sessions_.can_start())
        return refuse_busy(c, std::move(request),
                           sessions_.can_start() ? Refusal::busy : Refusal::fork_failed);
    // The upgrade is answered here, and the session made once the tab has the answer: a tab
    // that goes away before costs no session.
    std::ostringstream text;
    text << request;
    auto header = std::make_shared<std::string>(std::move(text).str());
    listener_.answer_upgrade(c, std::move(request),
                             [this, c, header](boost::system::error_code ec) {
                                 if (ec) return handed(c);  // the tab went away: let go
                                 wait_delivered(c, header, Clock::now() + delivery_time);
                             });
}

// The upgrade's answer taken by the tab's end (acknowledged), or the tab gone.
void Server::wait_delivered(const ConnectionPtr& c, const std::shared_ptr<std::string>& header,
                            Instant until) {
    if (!c->socket().is_open()) return handed(c);  // dropped meanwhile
    const int fd = c->socket().native_handle();
    tcp_info info{};
    socklen_t length = sizeof info;
    const bool known = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
    if (connection_gone(fd)) return handed(c);
    if (!known || info.tcpi_unacked == 0) {
        // Taken: the tab is looked at once more a moment later, so that one that resets right
        // after its upgrade (a script's flood) costs no session.
        auto timer = std::make_shared<net::steady_timer>(io_, settle_time);
        return timer->async_wait([this, c, header, timer](boost::system::error_code) {
            if (!c->socket().is_open() || connection_gone(c->socket().native_handle()))
                return handed(c);
            start_session(c, *header);
        });
    }
    if (Clock::now() >= until) return handed(c);
    auto timer = std::make_shared<net::steady_timer>(io_, std::chrono::milliseconds(2));
    timer->async_wait([this, c, header, until, timer](boost::system::error_code) {
        wait_delivered(c, header, until);
    });
}

void Server::start_session(const ConnectionPtr& c, const std::string& header) {
    if (stopping_ || end_signal_ != 0) return refuse_busy(c, {}, Refusal::draining);
    if (sessions_.taken() >= settings_.max_sessions) return refuse_busy(c, {}, Refusal::busy);
    const bool asked = sessions_.open(c, header, make_token(), [this, c](int error) {
        if (error == 0) return handed(c);
        start_failed(c, {}, error);
    });
    if (!asked) {
        const int error = errno;
        if (error == ECONNRESET) return handed(c);
        write_log({"session_not_started", 0, c->peer,
                   std::string("cannot ask for a session: ") + std::strerror(error)},
                  settings_.json_log);
        start_failed(c, {}, error);
    }
}

void Server::wait_signals() {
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
        if (!stopping_) wait_signals();
    });
}

void Server::start_drain(int signal_number) {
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

void Server::stop(int signal_number, bool drained) {
    if (end_signal_ == 0) end_signal_ = signal_number;
    sessions_.set_ending();
    stopping_ = true;
    drained_ = drained;
    listener_.stop(drained);
    io_.stop();
}

}  // namespace

int run_server(const ServeSettings& settings, std::optional<SessionStart>& start) {
    if (run_as_session_maker(start)) return 0;
    // Sessions whose maker is gone are the server's to reap; and each session has the
    // descriptors the server may have.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    raise_descriptor_limit();
    const MakerProcess maker = start_session_maker(start);
    if (start) return 0;
    std::optional<Server> server;
    try {
        server.emplace(settings, maker);
    } catch (...) {
        ::close(maker.channel);  // the maker ends with its channel
        throw;
    }
    return server->run();
}

}  // namespace kudocard
