// The server process of `kudocard --serve` (Boost.Beast over Asio, header-only, one thread).
//
// The server only accepts, reads one request within the header limits, checks it, answers the
// page or forks, and reaps. A session process starts from the fork at the WebSocket upgrade:
// the server's Asio state is handed over with notify_fork and then destroyed in the child,
// so that nothing of it (sockets of other tabs, the listening socket) lives on there.
#include "front/web/server_process.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "front/device_unavailable.hpp"

namespace kudocard {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::empty_body>;

// Close codes the page tells apart.
constexpr auto close_busy = static_cast<websocket::close_code>(1013);  // "try again later"

// How long the server gives its sessions to end after SIGTERM before it kills them.
constexpr auto stop_grace = std::chrono::seconds(3);

double seconds_since(Instant start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string endpoint_text(const tcp::endpoint& e) {
    const auto a = e.address();
    return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(e.port());
}

class Server;

// One connection while its request is read and answered.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(tcp::socket socket, std::string from)
        : stream(std::move(socket)), peer(std::move(from)) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> parser;
    std::string peer;
};

class Server {
public:
    Server(const ServeSettings& settings, std::optional<SessionStart>& child_start);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until a stop signal (returns it) or, in a forked child, until the fork.
    int run();

private:
    struct Child {
        std::string peer;
        int number;
        Instant started;
    };

    void accept();
    void read_request(std::shared_ptr<Connection> c);
    void answer(const std::shared_ptr<Connection>& c);
    void respond(const std::shared_ptr<Connection>& c, unsigned status, std::string body,
                 bool page);
    void refuse_busy(const std::shared_ptr<Connection>& c, Request request);
    void start_session(const std::shared_ptr<Connection>& c, Request request);
    void wait_signals();
    void reap();
    void end_sessions();

    const ServeSettings& settings_;
    std::optional<SessionStart>& child_start_;
    net::io_context io_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    std::map<pid_t, Child> children_;
    int next_number_ = 1;
    int end_signal_ = 0;
};

Server::Server(const ServeSettings& settings, std::optional<SessionStart>& child_start)
    : settings_(settings), child_start_(child_start), acceptor_(io_), signals_(io_) {
    boost::system::error_code ec;
    const auto address = net::ip::make_address(settings.address, ec);
    if (ec) throw DeviceUnavailable("cannot serve at '" + settings.address + "': not an address");
    const tcp::endpoint endpoint(address, settings.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw DeviceUnavailable("cannot listen at " + endpoint_text(endpoint) + ": " +
                                ec.message());
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_.add(SIGCHLD);
}

Server::~Server() = default;

int Server::run() {
    ServeSettings shown = settings_;
    shown.port = acceptor_.local_endpoint().port();
    std::printf("Open this address in a browser; each tab is a session of its own:\n  %s\n",
                session_url(shown).c_str());
    std::fflush(stdout);
    if (!is_loopback(settings_.address))
        std::fprintf(stderr,
                     "kudocard: warning: serving at %s in plain HTTP: anyone on the network "
                     "path can read the token and the sessions; beyond one room, put the "
                     "server behind a TLS reverse proxy (see the README)\n",
                     endpoint_text(acceptor_.local_endpoint()).c_str());
    accept();
    wait_signals();
    io_.run();
    if (child_start_) return 0;
    end_sessions();
    return end_signal_;
}

void Server::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (!acceptor_.is_open()) return;
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            boost::system::error_code peer_error;
            const auto remote = socket.remote_endpoint(peer_error);
            auto c = std::make_shared<Connection>(std::move(socket),
                                                  peer_error ? "?" : endpoint_text(remote));
            read_request(std::move(c));
            accept();
            return;
        }
        // Out of descriptors or a similar passing trouble: try again shortly, not in a loop.
        auto timer = std::make_shared<net::steady_timer>(io_, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](boost::system::error_code) { accept(); });
    });
}

void Server::read_request(std::shared_ptr<Connection> c) {
    c->parser.emplace();
    c->parser->header_limit(static_cast<std::uint32_t>(settings_.header_size));
    c->parser->body_limit(0);
    c->stream.expires_after(settings_.header_time);
    http::async_read(
        c->stream, c->buffer, *c->parser, [this, c](boost::system::error_code ec, std::size_t) {
            if (!ec) return answer(c);
            if (ec == http::error::header_limit)
                return respond(c, 431, "The request's header is too large.", false);
            // A header not sent within its time: the stream is already closed.
            if (ec == beast::error::timeout) return;
            if (ec != http::error::end_of_stream && ec != net::error::eof)
                return respond(c, 400, "That is not a request this server reads.", false);
        });
}

void Server::answer(const std::shared_ptr<Connection>& c) {
    Request request = c->parser->release();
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
    facts.upgrade = websocket::is_upgrade(request);
    const Verdict verdict = judge_request(facts, settings_);
    switch (verdict.kind) {
    case Verdict::Kind::page: return respond(c, 200, {}, true);
    case Verdict::Kind::refuse: return respond(c, verdict.status, verdict.reason, false);
    case Verdict::Kind::session:
        if (static_cast<int>(children_.size()) >= settings_.max_sessions)
            return refuse_busy(c, std::move(request));
        return start_session(c, std::move(request));
    }
}

void Server::respond(const std::shared_ptr<Connection>& c, unsigned status, std::string body,
                     bool page) {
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
        response->body() = page_html(nonce);
    } else {
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->set("Content-Security-Policy", "default-src 'none'");
        if (status == 405) response->set(http::field::allow, "GET");
        response->body() = std::move(body) + "\n";
    }
    response->keep_alive(false);
    response->prepare_payload();
    c->stream.expires_after(settings_.header_time);
    http::async_write(c->stream, *response, [c, response](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
}

// The tab is told in the WebSocket's own close, which its page shows.
void Server::refuse_busy(const std::shared_ptr<Connection>& c, Request request) {
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(c->stream));
    auto held = std::make_shared<Request>(std::move(request));
    beast::get_lowest_layer(*ws).expires_after(settings_.header_time);
    ws->async_accept(*held, [ws, held](boost::system::error_code ec) {
        if (ec) return;
        ws->async_close(websocket::close_reason(close_busy, "busy"),
                        [ws](boost::system::error_code) {});
    });
}

void Server::start_session(const std::shared_ptr<Connection>& c, Request request) {
    const int number = next_number_++;
    std::fflush(stdout);
    std::fflush(stderr);
    io_.notify_fork(net::io_context::fork_prepare);
    const pid_t pid = ::fork();
    if (pid == 0) {
        io_.notify_fork(net::io_context::fork_child);
        SessionStart start;
        start.fd = ::fcntl(c->stream.socket().native_handle(), F_DUPFD_CLOEXEC, 0);
        std::ostringstream header;
        header << request;
        start.request = std::move(header).str();
        start.peer = c->peer;
        start.number = number;
        child_start_ = std::move(start);
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        io_.stop();
        return;
    }
    io_.notify_fork(net::io_context::fork_parent);
    if (pid < 0) {
        std::fprintf(stderr, "kudocard: session %d from %s not started: cannot fork\n", number,
                     c->peer.c_str());
        return respond(c, 503, "The server cannot start a session now.", false);
    }
    children_.emplace(pid, Child{c->peer, number, Clock::now()});
    std::fprintf(stderr, "kudocard: session %d from %s started\n", number, c->peer.c_str());
    boost::system::error_code ignored;
    c->stream.socket().close(ignored);
}

void Server::wait_signals() {
    signals_.async_wait([this](boost::system::error_code ec, int signal_number) {
        if (ec) return;
        if (signal_number == SIGCHLD) {
            reap();
            wait_signals();
            return;
        }
        end_signal_ = signal_number;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        io_.stop();
    });
}

// A session that ended by itself has said how; one that crashed is reported here.
void Server::reap() {
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
        const auto it = children_.find(pid);
        if (it == children_.end()) continue;
        if (WIFSIGNALED(status) && end_signal_ == 0)
            std::fprintf(stderr,
                         "kudocard: session %d from %s ended after %.1f s: crashed (signal %d)\n",
                         it->second.number, it->second.peer.c_str(),
                         seconds_since(it->second.started), WTERMSIG(status));
        children_.erase(it);
    }
}

// SIGTERM to every session, a grace period, then SIGKILL to what is left.
void Server::end_sessions() {
    for (const auto& [pid, child] : children_) ::kill(pid, SIGTERM);
    const Instant give_up = Clock::now() + stop_grace;
    while (!children_.empty() && Clock::now() < give_up) {
        reap();
        if (!children_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& [pid, child] : children_) ::kill(pid, SIGKILL);
    while (!children_.empty()) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) break;
        children_.erase(pid);
    }
}

}  // namespace

int run_server(const ServeSettings& settings, std::optional<SessionStart>& start) {
    Server server(settings, start);
    return server.run();
}

}  // namespace kudocard
