// The server process of `kudocard --serve` (Boost.Beast over Asio, header-only, one thread).
//
// The server only accepts, reads one request within the header limits, checks it, answers the
// page, its health and its readiness, or hands the tab's connection on, and counts. Its parts:
// the listener with the bounds on connections not yet sessions (server_listener.hpp), the
// session table (session_table.hpp), the probes and metrics (server_probes.hpp), the drain
// and the stop (server_drain.hpp). It never forks a session itself: the session maker
// (session_maker.hpp), made before the server served anything, does. Each session keeps a control channel to the server (web_session.hpp), over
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
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "front/device_unavailable.hpp"
#include "front/web/server_link.hpp"
#include "front/web/server_drain.hpp"
#include "front/web/server_listener.hpp"
#include "front/web/server_log.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/server_probes.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/session_maker.hpp"
#include "front/web/session_table.hpp"
#include "front/web/tab_cookie.hpp"
#include "front/web/web_asio.hpp"

namespace kudocard {

namespace {

using namespace web;  // NOLINT(google-build-using-namespace): the module's own short names

// Close codes the page tells apart; the reason says which busy.
constexpr auto close_busy = static_cast<websocket::close_code>(1013);  // "try again later"
constexpr auto close_session_ended = static_cast<websocket::close_code>(close_resume_refused);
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
    void open_session(const ConnectionPtr& c, Request request, std::string set_cookie);
    void refuse_busy(const ConnectionPtr& c, Request request, Refusal why);
    void handed(const ConnectionPtr& c);
    void start_failed(const ConnectionPtr& c, Request request, int error);
    void wait_delivered(const ConnectionPtr& c, const std::shared_ptr<std::string>& header,
                        Instant until);
    void start_session(const ConnectionPtr& c, const std::string& header);
    void maker_failed();
    void refused_resume(const ConnectionPtr& c);
    bool ready() const;

    const ServeSettings& settings_;
    const std::string tab_cookie_;  // what a tab's cookie holds: derived from the token
    net::io_context io_;
    ServerCounts counts_;
    Listener listener_;
    SessionTable sessions_;
    Drain drain_;
    bool healthy_ = true;      // false once no session maker can be started
    Instant unready_until_{};  // after a session could not be started
    // Refused resumes are logged once a burst: the first, then a count at most every 10 s.
    std::optional<Instant> resume_refusal_logged_;
    std::uint64_t resume_refusals_unlogged_ = 0;
};

Server::Server(const ServeSettings& settings, MakerProcess maker)
    : settings_(settings),
      tab_cookie_(tab_cookie_value(settings.token)),
      listener_(io_, settings, counts_, [this](const ConnectionPtr& c) { answer(c); }),
      sessions_(io_, settings, counts_, maker,
                {[this] { drain_.sessions_ended(); }, [this] { maker_failed(); },
                 [this](int signal_number) { drain_.session_signalled(signal_number); }}),
      drain_(io_, settings, counts_, listener_, sessions_) {}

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
    drain_.start();
    sessions_.start();
    io_.run();
    sessions_.end_all();
    if (!healthy_) throw DeviceUnavailable("the session maker cannot be started again");
    drain_.serve_last_counts();
    listener_.stop();
    return drain_.end_signal();
}

// No maker can be started: /healthz fails, and the server ends a moment later, with a
// failure status for its supervisor to start it again.
void Server::maker_failed() {
    healthy_ = false;
    write_log({"server_failing", 0, {}, "no session maker can be started: ending"},
              settings_.json_log);
    drain_.stop_after(unhealthy_time);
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
        if (c->metrics && probed->status == 200) drain_.scraped();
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
    facts.cookies = field(http::field::cookie);
    if (const auto proto = request.find("X-Forwarded-Proto"); proto != request.end())
        facts.forwarded_proto = text_of(proto->value());
    facts.upgrade = websocket::is_upgrade(request);
    const Verdict verdict = judge_request(facts, settings_, tab_cookie_);
    switch (verdict.kind) {
    case Verdict::Kind::page: return listener_.respond(c, 200, {}, true);
    case Verdict::Kind::refuse:
        return listener_.refuse(c, verdict.status, verdict.reason,
                                refusal_of_status(verdict.status));
    case Verdict::Kind::session: return open_session(c, std::move(request), verdict.set_cookie);
    }
}

bool Server::ready() const {
    return healthy_ && !drain_.ending() && sessions_.can_start() &&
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

void Server::open_session(const ConnectionPtr& c, Request request, std::string set_cookie) {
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
    if (drain_.ending()) return refuse_busy(c, std::move(request), Refusal::draining);
    if (sessions_.taken() >= settings_.max_sessions || !sessions_.can_start())
        return refuse_busy(c, std::move(request),
                           sessions_.can_start() ? Refusal::busy : Refusal::fork_failed);
    // The upgrade is answered here, and the session made once the tab has the answer: a tab
    // that goes away before costs no session.
    std::ostringstream text;
    text << request;
    auto header = std::make_shared<std::string>(std::move(text).str());
    listener_.answer_upgrade(
        c, std::move(request),
        [this, c, header](boost::system::error_code ec) {
            if (ec) return handed(c);  // the tab went away: let go
            wait_delivered(c, header, Clock::now() + delivery_time);
        },
        std::move(set_cookie));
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
    if (drain_.ending()) return refuse_busy(c, {}, Refusal::draining);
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
