// The server process of `kudocard --serve` (Boost.Beast over Asio, header-only, one thread).
//
// The server only accepts, reads one request within the header limits, checks it, answers the
// page, its health and its readiness, or hands the tab's connection on, and counts. It never
// forks a session itself: the session maker (session_maker.hpp), made before the server served
// anything, does. Each session keeps a control channel to the server (web_session.hpp), over
// which the server tells it of a drain and hands it a reconnecting tab's connection.
#include "front/web/server_process.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "front/device_unavailable.hpp"
#include "front/web/server_log.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/session_maker.hpp"
#include "system/end_signals.hpp"

namespace kudocard {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::empty_body>;
using Descriptor = net::posix::stream_descriptor;

// Close codes the page tells apart; the reason says which busy.
constexpr auto close_busy = static_cast<websocket::close_code>(1013);  // "try again later"
constexpr auto close_session_ended = static_cast<websocket::close_code>(close_resume_refused);

// How long the server gives its sessions to end at its stop before it kills them.
constexpr auto stop_grace = std::chrono::seconds(3);
// How long the maker may take to answer for a fork.
constexpr int maker_answer_ms = 5000;

double seconds_since(Instant start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string address_text(const net::ip::address& a) {
    return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

std::string endpoint_text(const tcp::endpoint& e) {
    return address_text(e.address()) + ":" + std::to_string(e.port());
}

std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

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

// Readable now (a message waits, or the peer is gone).
bool readable_now(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
}

// Descriptors up to the hard limit: the bounds below, not the soft limit, decide who waits.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// One connection from its accept until it is a session or has been answered: a connection
// not yet a session, which the bounds count.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(tcp::socket socket, std::string from, std::string client, bool for_metrics)
        : stream(std::move(socket)),
          peer(std::move(from)),
          address(std::move(client)),
          metrics(for_metrics) {}
    beast::tcp_stream stream;
    std::string header;  // the request's header as read, at most its limit
    Request request;
    std::string peer;     // address and port, for the log
    std::string address;  // the client's address, for the bound per address
    bool metrics;         // accepted on the metrics listener
    bool pending = false;
    std::list<std::shared_ptr<Connection>>::iterator place;
};

struct Session {
    pid_t pid = 0;
    std::string peer;
    Instant started;
    std::shared_ptr<Descriptor> control;
    std::optional<SessionEnd> said;  // how the session said it ended
};

class Server {
public:
    Server(const ServeSettings& settings, int maker);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until an ending signal ends it; returns that signal.
    int run();

private:
    void listen(tcp::acceptor& acceptor, const std::string& address, unsigned short port);
    void accept(tcp::acceptor& acceptor, bool metrics);
    void admit(const std::shared_ptr<Connection>& c);
    void drop(const std::shared_ptr<Connection>& c);
    void release(const std::shared_ptr<Connection>& c);
    void read_request(const std::shared_ptr<Connection>& c);
    void read_more(const std::shared_ptr<Connection>& c);
    void parse_request(const std::shared_ptr<Connection>& c, std::size_t length);
    void answer(const std::shared_ptr<Connection>& c);
    bool answer_probe(const std::shared_ptr<Connection>& c, const Request& request);
    void respond(const std::shared_ptr<Connection>& c, unsigned status, std::string body,
                 bool page = false, const char* type = "text/plain; charset=utf-8",
                 const std::string& cookie = {});
    void refuse(const std::shared_ptr<Connection>& c, unsigned status, std::string body,
                Refusal why);
    void refuse_busy(const std::shared_ptr<Connection>& c, Request request, Refusal why);
    void refuse_ended(const std::shared_ptr<Connection>& c, Request request);
    void open_session(const std::shared_ptr<Connection>& c, Request request);
    bool hand_to_session(const std::shared_ptr<Connection>& c, const Request& request, int number);
    std::optional<pid_t> fork_session(const std::shared_ptr<Connection>& c,
                                      const std::string& header, int number, int control);
    void watch_maker();
    void take_maker_message(const ChannelMessage& message);
    void watch_control(int number);
    void read_control(Session& session);
    void session_ended(pid_t pid, int status);
    void wait_signals();
    void start_drain(int signal_number);
    void stop(int signal_number);
    void end_sessions();
    bool ready() const;

    const ServeSettings& settings_;
    int maker_;  // the maker's channel, -1 once it is gone
    net::io_context io_;
    tcp::acceptor acceptor_;
    tcp::acceptor metrics_acceptor_;
    net::signal_set signals_;
    Descriptor maker_watch_;
    net::steady_timer drain_timer_;
    std::list<std::shared_ptr<Connection>> pending_;  // oldest first
    std::map<std::string, int> pending_per_address_;
    std::map<int, Session> sessions_;  // by number
    std::map<pid_t, int> numbers_;     // pid -> number
    ServerCounts counts_;
    int next_number_ = 1;
    int end_signal_ = 0;  // the first ending signal
    bool stopping_ = false;
};

Server::Server(const ServeSettings& settings, int maker)
    : settings_(settings),
      maker_(maker),
      acceptor_(io_),
      metrics_acceptor_(io_),
      signals_(io_),
      maker_watch_(io_),
      drain_timer_(io_) {
    listen(acceptor_, settings.address, settings.port);
    if (!settings.metrics_address.empty())
        listen(metrics_acceptor_, settings.metrics_address, settings.metrics_port);
    // Every ending signal ends the server; each comes to wait_signals.
    for (const int s : ending_signals())
        if (s != SIGPIPE) signals_.add(s);
    boost::system::error_code ignored;
    maker_watch_.assign(::dup(maker_), ignored);
    raise_descriptor_limit();
}

Server::~Server() {
    if (maker_ >= 0) ::close(maker_);
}

void Server::listen(tcp::acceptor& acceptor, const std::string& where, unsigned short port) {
    boost::system::error_code ec;
    const auto address = net::ip::make_address(where, ec);
    if (ec) throw DeviceUnavailable("cannot serve at '" + where + "': not an address");
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw DeviceUnavailable("cannot listen at " + endpoint_text(endpoint) + ": " +
                                ec.message());
}

int Server::run() {
    ServeSettings shown = settings_;
    shown.port = acceptor_.local_endpoint().port();
    std::printf("Open this address in a browser; each tab is a session of its own:\n  %s\n",
                session_url(shown).c_str());
    if (metrics_acceptor_.is_open())
        std::printf("Metrics: http://%s/metrics\n",
                    endpoint_text(metrics_acceptor_.local_endpoint()).c_str());
    std::fflush(stdout);
    if (!is_loopback(settings_.address))
        std::fprintf(stderr,
                     "kudocard: warning: serving at %s in plain HTTP: anyone on the network "
                     "path can read the token and the sessions; beyond one room, put the "
                     "server behind a TLS reverse proxy (see the README)\n",
                     endpoint_text(acceptor_.local_endpoint()).c_str());
    accept(acceptor_, false);
    if (metrics_acceptor_.is_open()) accept(metrics_acceptor_, true);
    wait_signals();
    watch_maker();
    io_.run();
    end_sessions();
    return end_signal_;
}

void Server::accept(tcp::acceptor& acceptor, bool metrics) {
    acceptor.async_accept(
        [this, &acceptor, metrics](boost::system::error_code ec, tcp::socket socket) {
            if (!acceptor.is_open() || stopping_) return;
            if (!ec) {
                socket.set_option(tcp::no_delay(true), ec);
                boost::system::error_code peer_error;
                const auto remote = socket.remote_endpoint(peer_error);
                auto c = std::make_shared<Connection>(
                    std::move(socket), peer_error ? "?" : endpoint_text(remote),
                    peer_error ? "?" : address_text(remote.address()), metrics);
                admit(c);
                read_request(c);
                accept(acceptor, metrics);
                return;
            }
            // Out of descriptors or a similar passing trouble: try again shortly, not in a loop.
            auto timer = std::make_shared<net::steady_timer>(io_, std::chrono::milliseconds(100));
            timer->async_wait([this, timer, &acceptor, metrics](boost::system::error_code) {
                accept(acceptor, metrics);
            });
        });
}

// The bounds on connections not yet sessions: a new one over a bound drops the oldest of its
// address, or the oldest of all, so whoever comes now gets an answer.
void Server::admit(const std::shared_ptr<Connection>& c) {
    if (pending_per_address_[c->address] >= settings_.max_pending_per_address) {
        for (const auto& old : pending_)
            if (old->address == c->address) {
                drop(old);
                break;
            }
    }
    if (static_cast<int>(pending_.size()) >= settings_.max_pending) drop(pending_.front());
    c->pending = true;
    c->place = pending_.insert(pending_.end(), c);
    ++pending_per_address_[c->address];
}

void Server::drop(const std::shared_ptr<Connection>& c) {
    // A copy, not a reference: c may be the list's own, which release() erases.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::shared_ptr<Connection> held = c;
    release(held);
    counts_.count_refusal(Refusal::flood);
    boost::system::error_code ignored;
    held->stream.socket().close(ignored);
}

void Server::release(const std::shared_ptr<Connection>& c) {
    if (!c->pending) return;
    c->pending = false;
    pending_.erase(c->place);
    if (--pending_per_address_[c->address] <= 0) pending_per_address_.erase(c->address);
}

void Server::read_request(const std::shared_ptr<Connection>& c) {
    c->stream.expires_after(settings_.header_time);  // for the whole header, not each part
    read_more(c);
}

// The header is read whole before it is parsed, so that its limit is exact: a header of
// --header-size bytes, its blank line included, is read; one byte more is refused.
void Server::read_more(const std::shared_ptr<Connection>& c) {
    const std::size_t room = settings_.header_size - c->header.size();
    const std::size_t old = c->header.size();
    c->header.resize(old + std::min<std::size_t>(room, 4096));
    c->stream.async_read_some(net::buffer(c->header.data() + old, c->header.size() - old),
                              [this, c, old](boost::system::error_code ec, std::size_t n) {
                                  c->header.resize(old + n);
                                  if (!c->pending) return;  // dropped meanwhile
                                  // A header not sent within its time, or not at all: the stream is closed.
                                  if (ec) return release(c);
                                  const std::size_t from = old >= 3 ? old - 3 : 0;
                                  const std::size_t end = c->header.find("\r\n\r\n", from);
                                  if (end != std::string::npos) return parse_request(c, end + 4);
                                  if (c->header.size() >= settings_.header_size)
                                      return refuse(c, 431, "The request's header is too large.",
                                                    Refusal::header_too_large);
                                  read_more(c);
                              });
}

void Server::parse_request(const std::shared_ptr<Connection>& c, std::size_t length) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(length + 1));
    parser.body_limit(0);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(net::buffer(c->header.data(), length), ec);
    if (ec || !parser.is_done())
        return refuse(c, 400, "That is not a request this server reads.", Refusal::bad_request);
    c->request = parser.release();
    answer(c);
}

void Server::answer(const std::shared_ptr<Connection>& c) {
    Request request = std::move(c->request);
    // Which Host is meant is not for the server to guess (RFC 9112, 3.2).
    if (request.count(http::field::host) > 1)
        return refuse(c, 400, "That request names its host twice.", Refusal::bad_request);
    if (answer_probe(c, request)) return;
    const auto field = [&](http::field f) {
        const auto it = request.find(f);
        return it == request.end() ? std::string_view{}
                                   : std::string_view(it->value().data(), it->value().size());
    };
    RequestFacts facts;
    facts.method = std::string_view(request.method_string().data(), request.method_string().size());
    facts.target = std::string_view(request.target().data(), request.target().size());
    facts.host = field(http::field::host);
    facts.origin = field(http::field::origin);
    facts.cookie = field(http::field::cookie);
    facts.upgrade = websocket::is_upgrade(request);
    const Verdict verdict = judge_request(facts, settings_);
    switch (verdict.kind) {
    case Verdict::Kind::page:
        return respond(c, 200, {}, true, "text/html; charset=utf-8", verdict.cookie);
    case Verdict::Kind::refuse:
        return refuse(c, verdict.status, verdict.reason, refusal_of_status(verdict.status));
    case Verdict::Kind::session: return open_session(c, std::move(request));
    }
}

// /healthz and /readyz on the main listener, /metrics on its own: no token, nothing but the
// status (and the counts, where only the metrics listener reaches).
bool Server::answer_probe(const std::shared_ptr<Connection>& c, const Request& request) {
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (c->metrics) {
        counts_.connections_pending = static_cast<int>(pending_.size()) - 1;  // not the scrape
        if (request.method() == http::verb::get && path == "/metrics")
            respond(c, 200, metrics_text(counts_), false,
                    "text/plain; version=0.0.4; charset=utf-8");
        else respond(c, 404, "There is nothing here.");
        return true;
    }
    if (path != "/healthz" && path != "/readyz") return false;
    if (request.method() != http::verb::get)
        refuse(c, 405, "Only GET is answered here.", Refusal::wrong_method);
    else if (path == "/healthz") respond(c, 200, "ok");
    else if (ready()) respond(c, 200, "ready");
    else respond(c, 503, "not ready");
    return true;
}

bool Server::ready() const {
    return !stopping_ && end_signal_ == 0 && maker_ >= 0 &&
           static_cast<int>(sessions_.size()) < settings_.max_sessions;
}

void Server::refuse(const std::shared_ptr<Connection>& c, unsigned status, std::string body,
                    Refusal why) {
    counts_.count_refusal(why);
    respond(c, status, std::move(body));
}

void Server::respond(const std::shared_ptr<Connection>& c, unsigned status, std::string body,
                     bool page, const char* type, const std::string& cookie) {
    auto response =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    response->set(http::field::server, "kudocard");
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    if (page) {
        const std::string nonce = make_token();
        response->set(http::field::content_type, "text/html; charset=utf-8");
        response->set("Content-Security-Policy", page_security_policy(nonce));
        if (!cookie.empty()) response->set(http::field::set_cookie, cookie);
        response->body() = page_html(nonce);
    } else {
        response->set(http::field::content_type, type);
        response->set("Content-Security-Policy", "default-src 'none'");
        if (status == 405) response->set(http::field::allow, "GET");
        response->body() = std::move(body);
        if (!response->body().ends_with('\n')) response->body() += "\n";
    }
    response->keep_alive(false);
    response->prepare_payload();
    c->stream.expires_after(settings_.header_time);
    http::async_write(c->stream, *response,
                      [this, c, response](boost::system::error_code, std::size_t) {
                          release(c);
                          boost::system::error_code ignored;
                          c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
}

// The tab is told in the WebSocket's own close, which its page shows: "busy" when every
// session is taken or none can be started, "stopping" while the server drains.
void Server::refuse_busy(const std::shared_ptr<Connection>& c, Request request, Refusal why) {
    counts_.count_refusal(why);
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(c->stream));
    auto held = std::make_shared<Request>(std::move(request));
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "kudocard"); }));
    beast::get_lowest_layer(*ws).expires_after(settings_.header_time);
    const char* reason = why == Refusal::draining ? "stopping" : "busy";
    ws->async_accept(*held, [this, c, ws, held, reason](boost::system::error_code ec) {
        if (ec) return release(c);
        ws->async_close(websocket::close_reason(close_busy, reason),
                        [this, c, ws](boost::system::error_code) { release(c); });
    });
}

void Server::refuse_ended(const std::shared_ptr<Connection>& c, Request request) {
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(c->stream));
    auto held = std::make_shared<Request>(std::move(request));
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "kudocard"); }));
    beast::get_lowest_layer(*ws).expires_after(settings_.header_time);
    ws->async_accept(*held, [this, c, ws, held](boost::system::error_code ec) {
        if (ec) return release(c);
        ws->async_close(websocket::close_reason(close_session_ended,
                                                "the connection to the server was lost, and the "
                                                "session with it"),
                        [this, c, ws](boost::system::error_code) { release(c); });
    });
}

void Server::open_session(const std::shared_ptr<Connection>& c, Request request) {
    // A tab that comes back to its session reaches it, during a drain too, so that it can
    // still print; a new session is not started then.
    const std::string_view target(request.target().data(), request.target().size());
    // A tab that comes back for a session that has ended is told so; it may start a new one.
    if (const auto number = resumed_session(target)) {
        if (!sessions_.count(*number) || !hand_to_session(c, request, *number))
            refuse_ended(c, std::move(request));
        return;
    }
    if (stopping_ || end_signal_ != 0) return refuse_busy(c, std::move(request), Refusal::draining);
    if (static_cast<int>(sessions_.size()) >= settings_.max_sessions || maker_ < 0)
        return refuse_busy(c, std::move(request),
                           maker_ < 0 ? Refusal::fork_failed : Refusal::busy);

    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, control) != 0)
        return refuse_busy(c, std::move(request), Refusal::fork_failed);
    const int number = next_number_++;
    std::ostringstream header;
    header << request;
    const std::optional<pid_t> pid = fork_session(c, std::move(header).str(), number, control[1]);
    ::close(control[1]);
    if (!pid) {
        ::close(control[0]);
        write_log({"session_not_started", number, c->peer, "cannot fork"}, settings_.json_log);
        return refuse_busy(c, std::move(request), Refusal::fork_failed);
    }
    Session& session = sessions_[number];
    session.pid = *pid;
    session.peer = c->peer;
    session.started = Clock::now();
    session.control = std::make_shared<Descriptor>(io_, control[0]);
    numbers_[*pid] = number;
    ++counts_.sessions_started;
    counts_.sessions_active = static_cast<int>(sessions_.size());
    write_log({"session_started", number, c->peer, {}}, settings_.json_log);
    if (counts_.draining)
        send_message(control[0], 'd', std::to_string(settings_.drain_time.count()));
    watch_control(number);
    release(c);
    boost::system::error_code ignored;
    c->stream.socket().close(ignored);
}

// The maker forks the session; the pid, or nullopt when no session could be started.
std::optional<pid_t> Server::fork_session(const std::shared_ptr<Connection>& c,
                                          const std::string& header, int number, int control) {
    const std::string text = std::to_string(number) + "\n" + c->peer + "\n" + header;
    if (!send_message(maker_, 's', text, {c->stream.socket().native_handle(), control})) {
        return std::nullopt;
    }
    for (;;) {
        std::optional<ChannelMessage> answer = receive_message(maker_, maker_answer_ms);
        if (!answer) {
            ::close(maker_);
            maker_ = -1;
            write_log({"session_maker_lost", 0, {}, "sessions can no longer be started"},
                      settings_.json_log);
            return std::nullopt;
        }
        const auto fields = split_fields(answer->text, 2, ' ');
        const auto said = fields ? whole_number((*fields)[0]) : std::nullopt;
        const auto value = fields ? whole_number((*fields)[1]) : std::nullopt;
        if ((answer->kind == 'p' || answer->kind == 'f') && said == number && value)
            return answer->kind == 'p' ? std::optional<pid_t>(*value) : std::nullopt;
        take_maker_message(*answer);
    }
}

// A reconnecting tab's connection goes to its session, which answers it.
bool Server::hand_to_session(const std::shared_ptr<Connection>& c, const Request& request,
                             int number) {
    std::ostringstream header;
    header << request;
    Session& session = sessions_.at(number);
    if (!session.control) return false;  // the session is ending
    if (!send_message(session.control->native_handle(), 'c', std::move(header).str(),
                      {c->stream.socket().native_handle()}))
        return false;
    release(c);
    boost::system::error_code ignored;
    c->stream.socket().close(ignored);
    return true;
}

void Server::watch_maker() {
    maker_watch_.async_wait(Descriptor::wait_read, [this](boost::system::error_code ec) {
        if (ec || maker_ < 0) return;
        while (maker_ >= 0 && readable_now(maker_)) {
            std::optional<ChannelMessage> message = receive_message(maker_, 1000);
            if (!message) {
                ::close(maker_);
                maker_ = -1;
                write_log({"session_maker_lost", 0, {}, "sessions can no longer be started"},
                          settings_.json_log);
                return;
            }
            take_maker_message(*message);
        }
        watch_maker();
    });
}

void Server::take_maker_message(const ChannelMessage& message) {
    for (const int fd : message.fds) ::close(fd);
    if (message.kind != 'e') return;
    const auto fields = split_fields(message.text, 2, ' ');
    const auto pid = fields ? whole_number((*fields)[0]) : std::nullopt;
    const auto status = fields ? whole_number((*fields)[1]) : std::nullopt;
    if (pid && status) session_ended(*pid, *status);
}

void Server::watch_control(int number) {
    const auto it = sessions_.find(number);
    if (it == sessions_.end()) return;
    std::shared_ptr<Descriptor> control = it->second.control;
    control->async_wait(Descriptor::wait_read,
                        [this, number, control](boost::system::error_code ec) {
                            const auto found = sessions_.find(number);
                            if (ec || found == sessions_.end() || found->second.control != control)
                                return;
                            read_control(found->second);
                            if (found->second.control) watch_control(number);
                        });
}

// What the session said; its channel's end is closed here, its process's end comes from
// the maker.
void Server::read_control(Session& session) {
    while (session.control && readable_now(session.control->native_handle())) {
        std::optional<ChannelMessage> message =
            receive_message(session.control->native_handle(), 1000);
        if (!message) {
            boost::system::error_code ignored;
            session.control->close(ignored);
            session.control.reset();
            return;
        }
        for (const int fd : message->fds) ::close(fd);
        if (message->kind == 'x') session.said = session_end_named(message->text);
        if (message->kind == 'P') {
            if (message->text == "handed_over") ++counts_.prints_handed_over;
            else ++counts_.prints_failed;
        }
    }
}

void Server::session_ended(pid_t pid, int status) {
    const auto number = numbers_.find(pid);
    if (number == numbers_.end()) return;
    const auto it = sessions_.find(number->second);
    numbers_.erase(number);
    if (it == sessions_.end()) return;
    Session& session = it->second;
    read_control(session);
    const double seconds = seconds_since(session.started);
    SessionEnd how = session.said.value_or(SessionEnd::failed);
    if (WIFSIGNALED(status)) {
        // Killed at the server's stop, or crashed: a session that crashed is reported here.
        how = end_signal_ != 0 ? SessionEnd::server_stopped : SessionEnd::crashed;
        if (how == SessionEnd::crashed)
            write_log({"session_ended", it->first, session.peer,
                       "crashed (signal " + std::to_string(WTERMSIG(status)) + ")", seconds},
                      settings_.json_log);
    }
    counts_.count_end(how, seconds);
    if (session.control) {
        boost::system::error_code ignored;
        session.control->close(ignored);
    }
    sessions_.erase(it);
    counts_.sessions_active = static_cast<int>(sessions_.size());
    // A drain ends as soon as its last session has.
    if (counts_.draining && sessions_.empty() && !stopping_) stop(end_signal_);
}

void Server::wait_signals() {
    signals_.async_wait([this](boost::system::error_code ec, int signal_number) {
        if (ec) return;
        // The first ending signal drains; a second, or SIGINT (Ctrl-C), stops at once.
        if (end_signal_ == 0 && signal_number != SIGINT) start_drain(signal_number);
        else stop(end_signal_ != 0 ? end_signal_ : signal_number);
        if (!stopping_) wait_signals();
    });
}

void Server::start_drain(int signal_number) {
    end_signal_ = signal_number;
    counts_.draining = true;
    const auto seconds = settings_.drain_time.count();
    write_log({"draining",
               0,
               {},
               std::to_string(sessions_.size()) + " sessions, ending in " +
                   std::to_string(seconds) + " s"},
              settings_.json_log);
    if (sessions_.empty()) return stop(signal_number);
    for (auto& [number, session] : sessions_)
        if (session.control)
            send_message(session.control->native_handle(), 'd', std::to_string(seconds));
    drain_timer_.expires_after(settings_.drain_time);
    drain_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec && !stopping_) stop(end_signal_);
    });
}

void Server::stop(int signal_number) {
    if (end_signal_ == 0) end_signal_ = signal_number;
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    metrics_acceptor_.close(ignored);
    while (!pending_.empty()) {
        const std::shared_ptr<Connection> c = pending_.front();
        release(c);
        c->stream.socket().close(ignored);
    }
    io_.stop();
}

// SIGTERM to every session, a grace period, then SIGKILL to what is left.
void Server::end_sessions() {
    for (const auto& [number, session] : sessions_) ::kill(session.pid, SIGTERM);
    const Instant give_up = Clock::now() + stop_grace;
    const auto wait_for_ends = [this](Instant until) {
        while (!sessions_.empty() && maker_ >= 0 && Clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            std::optional<ChannelMessage> message =
                receive_message(maker_, static_cast<int>(left.count()) + 1);
            if (message) take_maker_message(*message);
            else if (Clock::now() < until) break;  // the maker is gone
        }
    };
    wait_for_ends(give_up);
    for (const auto& [number, session] : sessions_) ::kill(session.pid, SIGKILL);
    wait_for_ends(Clock::now() + std::chrono::seconds(1));
}

}  // namespace

int run_server(const ServeSettings& settings, std::optional<SessionStart>& start) {
    const int maker = start_session_maker(start);
    if (start) return 0;
    std::optional<Server> server;
    try {
        server.emplace(settings, maker);
    } catch (...) {
        ::close(maker);  // the maker ends with its channel
        throw;
    }
    return server->run();
}

}  // namespace kudocard
