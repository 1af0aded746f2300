// The server process and the session device of `kudocard --serve` (Boost.Beast over Asio,
// header-only, one thread per process).
//
// The server only accepts, reads one request within the header limits, checks it, answers the
// page or forks, and reaps. A session process starts from the fork at the WebSocket upgrade:
// the server's Asio state is handed over with notify_fork and then destroyed in the child,
// so that nothing of it (sockets of other tabs, the listening socket) lives on there.
#include "front/web/web_server.hpp"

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
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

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

// Messages a session holds for a tab that does not take them (beeps, notices, files).
constexpr std::size_t max_queued_messages = 64;

// How long the server gives its sessions to end after SIGTERM before it kills them.
constexpr auto stop_grace = std::chrono::seconds(3);

double seconds_since(Instant start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string endpoint_text(const tcp::endpoint& e) {
    const auto a = e.address();
    return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(e.port());
}

// What a forked session process takes with it from the server.
struct SessionStart {
    // This is a duplicate of the server's descriptor, so it stays open when the server's own
    // socket object is destroyed in the child; WebDevice takes it over.
    int fd = -1;
    Request request;
    std::string peer;
    int number = 0;
};

// ---- the server ------------------------------------------------------------------------------

class Server;

// One connection while its request is read and answered.
struct Connection : std::enable_shared_from_this<Connection> {
    // Each pending handler holds a shared_ptr to the connection, so it lives as long as an
    // operation is under way and its socket closes with the last handler that lets go.
    Connection(tcp::socket socket, std::string from)
        : stream(std::move(socket)), peer(std::move(from)) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    // Built in read_request rather than in the constructor, because the limits are set on it just
    // before the read; answer then moves the parsed request out of it.
    std::optional<http::request_parser<http::empty_body>> parser;
    std::string peer;
};

// Everything runs in handlers on io_ from the one thread inside run(), so the members need no
// locks. The same object exists twice for a moment after a fork: the parent's goes on serving,
// while the child's is only wound down so that run() returns.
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
        // Copied from the connection because reap may need it for a crash report long after the
        // parent has dropped that connection.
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

    // A reference, as is child_start_: the caller must keep both alive longer than the server.
    const ServeSettings& settings_;
    // Filled only in a forked child. Run() takes a value here as the sign that it is in the child
    // and must not end the sessions, which are its siblings.
    std::optional<SessionStart>& child_start_;
    // Declared before the acceptor and the signal set, which are built on it and must be destroyed
    // before it.
    net::io_context io_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    // The sessions not yet reaped, by process id. Its size is what answer compares with
    // max_sessions, so an entry left behind would take up a place for good.
    std::map<pid_t, Child> children_;
    int next_number_ = 1;
    // Zero until SIGINT or SIGTERM arrives; reap also reads it, to tell a crash from a session
    // that was told to stop.
    int end_signal_ = 0;
};

Server::Server(const ServeSettings& settings, std::optional<SessionStart>& child_start)
    : settings_(settings), child_start_(child_start), acceptor_(io_), signals_(io_) {
    // The steps share one error code and each runs only if those before it succeeded, so the
    // message thrown below names the first failure.
    boost::system::error_code ec;
    const auto address = net::ip::make_address(settings.address, ec);
    if (ec) throw DeviceUnavailable("cannot serve at '" + settings.address + "': not an address");
    const tcp::endpoint endpoint(address, settings.port);
    acceptor_.open(endpoint.protocol(), ec);
    // Must come before bind: it lets a restarted server take the port while connections of the
    // previous run still linger in TIME_WAIT.
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw DeviceUnavailable("cannot listen at " + endpoint_text(endpoint) + ": " +
                                ec.message());
    // Registered before the first connection is accepted, so a child that ends at once is noticed.
    // The set keeps a signal that arrives between two waits and hands it to the next one.
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_.add(SIGCHLD);
}

Server::~Server() = default;

int Server::run() {
    // The address shown carries the port really bound: with port 0 in the settings the system
    // picks a free one, which only the acceptor knows.
    ServeSettings shown = settings_;
    shown.port = acceptor_.local_endpoint().port();
    std::printf("Open this address in a browser; each tab is a session of its own:\n  %s\n",
                session_url(shown).c_str());
    // Standard output is buffered in full when it is a pipe or a file, and without the flush a
    // program waiting for the address would not see it while the server runs.
    std::fflush(stdout);
    if (!is_loopback(settings_.address))
        std::fprintf(stderr,
                     "kudocard: warning: serving at %s in plain HTTP: anyone on the network "
                     "path can read the token and the sessions; beyond one room, put the "
                     "server behind a TLS reverse proxy (see the README)\n",
                     endpoint_text(acceptor_.local_endpoint()).c_str());
    accept();
    wait_signals();
    // Returns once a handler calls io_.stop(): wait_signals in the server after a stop signal, or
    // start_session in a fresh child.
    io_.run();
    // The child leaves before end_sessions, since its copy of children_ lists the other tabs'
    // processes and it would send them SIGTERM.
    if (child_start_) return 0;
    end_sessions();
    return end_signal_;
}

void Server::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error; that must end the chain
        // here and not start the retry timer below.
        if (!acceptor_.is_open()) return;
        if (!ec) {
            // Without this option the system may hold back small writes to join them, which would
            // delay frames and beeps. It belongs to the socket itself, so it still holds in the
            // session process.
            socket.set_option(tcp::no_delay(true), ec);
            boost::system::error_code peer_error;
            // Asking for the remote address fails if the client has already gone; the connection
            // is then handled like the others, with "?" as its name in the log.
            const auto remote = socket.remote_endpoint(peer_error);
            auto c = std::make_shared<Connection>(std::move(socket),
                                                  peer_error ? "?" : endpoint_text(remote));
            read_request(std::move(c));
            // Each accept takes one connection, so the next is started here, before this one's
            // request has been read; a slow client does not hold up the others.
            accept();
            return;
        }
        // Out of descriptors or a similar passing trouble: try again shortly, not in a loop.
        auto timer = std::make_shared<net::steady_timer>(io_, std::chrono::milliseconds(100));
        // The handler holds the timer, as destroying it would cancel the wait.
        timer->async_wait([this, timer](boost::system::error_code) { accept(); });
    });
}

void Server::read_request(std::shared_ptr<Connection> c) {
    c->parser.emplace();
    c->parser->header_limit(static_cast<std::uint32_t>(settings_.header_size));
    // No request served here has a body; one that announces a body fails the read and gets the 400
    // below.
    c->parser->body_limit(0);
    // One deadline for the whole header, not for each read, so sending a byte now and then does
    // not extend it.
    c->stream.expires_after(settings_.header_time);
    http::async_read(
        c->stream, c->buffer, *c->parser, [this, c](boost::system::error_code ec, std::size_t) {
            if (!ec) return answer(c);
            if (ec == http::error::header_limit)
                return respond(c, 431, "The request's header is too large.", false);
            // A header not sent within its time: the stream is already closed.
            if (ec == beast::error::timeout) return;
            // End of stream means the client left without asking anything. Nothing is written
            // then, and the connection closes as the last reference to it goes.
            if (ec != http::error::end_of_stream && ec != net::error::eof)
                return respond(c, 400, "That is not a request this server reads.", false);
        });
}

void Server::answer(const std::shared_ptr<Connection>& c) {
    // The views in facts point into this request, so it must stay where it is until judge_request
    // has returned; only the session branches move it on.
    Request request = c->parser->release();
    // A header that is absent and one that is present but empty both come out as an empty view, so
    // judge_request cannot tell them apart.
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
        // A process that has ended but is not yet reaped still counts, so a tab can be refused for
        // the moment before SIGCHLD is handled.
        if (static_cast<int>(children_.size()) >= settings_.max_sessions)
            return refuse_busy(c, std::move(request));
        return start_session(c, std::move(request));
    }
}

// With page set, the body argument is ignored and the page is built here; otherwise body is sent
// as one line of plain text. Every answer closes the connection, so a connection carries one
// request.
void Server::respond(const std::shared_ptr<Connection>& c, unsigned status, std::string body,
                     bool page) {
    // Shared with the write's handler, because async_write works from the message itself and it
    // must outlive this call.
    auto response =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    response->set(http::field::server, "kudocard");
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    if (page) {
        // The same value has to go into both the policy header and the page's markup, and each
        // answer gets a new one; a page kept from an earlier answer would not match.
        const std::string nonce = make_token();
        response->set(http::field::content_type, "text/html; charset=utf-8");
        response->set("Content-Security-Policy", page_security_policy(nonce));
        response->body() = page_html(nonce);
    } else {
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->set("Content-Security-Policy", "default-src 'none'");
        // HTTP requires a 405 answer to name the methods that are allowed.
        if (status == 405) response->set(http::field::allow, "GET");
        response->body() = std::move(body) + "\n";
    }
    response->keep_alive(false);
    // Sets Content-Length from the body, so it must follow the last change to it.
    response->prepare_payload();
    // The deadline set for reading still counts and may be nearly used up, so the answer gets a
    // fresh one.
    c->stream.expires_after(settings_.header_time);
    http::async_write(c->stream, *response, [c, response](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        // Sends the end of the stream after the answer; the socket itself closes when this handler
        // releases the connection.
        c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
}

// The tab is told in the WebSocket's own close, which its page shows.
void Server::refuse_busy(const std::shared_ptr<Connection>& c, Request request) {
    // The upgrade is completed just to be closed again, because browsers do not show a page's
    // script the HTTP status of a refused WebSocket. No process is forked for it.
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
    // Taken before the fork so that both processes know it. A failed fork uses up its number too.
    const int number = next_number_++;
    // Text still in the stdio buffers would be copied by the fork and could be printed by both
    // processes.
    std::fflush(stdout);
    std::fflush(stderr);
    // Asio needs this call before the fork and the matching one after it in each process; the
    // child's rebuilds the internal descriptors, which it would otherwise share with the parent.
    io_.notify_fork(net::io_context::fork_prepare);
    const pid_t pid = ::fork();
    if (pid == 0) {
        io_.notify_fork(net::io_context::fork_child);
        SessionStart start;
        // Duplicated because the child destroys the Server, and with it the original descriptor,
        // before WebDevice is built.
        start.fd = ::fcntl(c->stream.socket().native_handle(), F_DUPFD_CLOEXEC, 0);
        start.request = std::move(request);
        start.peer = c->peer;
        start.number = number;
        child_start_ = std::move(start);
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Makes run() return in the child once this handler is done; serve then destroys the
        // server and builds the device from child_start_.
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
    // The parent must give up its copy: a TCP connection ends only when the last descriptor for it
    // closes, so the tab would otherwise stay connected after its session had exited.
    c->stream.socket().close(ignored);
}

void Server::wait_signals() {
    // One wait delivers one signal, so it is renewed after each SIGCHLD. After a stop signal it is
    // not, as io_ stops.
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
    // Several children that end close together may raise a single SIGCHLD, so the loop collects
    // all that are ready. WNOHANG gives 0 while the rest still run, and -1 when no child is left.
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
        const auto it = children_.find(pid);
        if (it == children_.end()) continue;
        // During a stop, a session may die of the server's own SIGTERM, which is no crash and is
        // not reported as one.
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
        // The signal handlers no longer run at this point, as io_ is stopped, so ended sessions
        // are looked for every 10 ms; the loop ends early once none is left.
        reap();
        if (!children_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& [pid, child] : children_) ::kill(pid, SIGKILL);
    while (!children_.empty()) {
        int status = 0;
        // This wait blocks, which is bounded because SIGKILL cannot be caught or ignored.
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) break;
        children_.erase(pid);
    }
}

// ---- a session ------------------------------------------------------------------------------

class WebDevice final : public Device {
public:
    WebDevice(SessionStart start, const ServeSettings& settings, Printer* printer,
              PageLookSource look);
    ~WebDevice() override;
    WebDevice(const WebDevice&) = delete;
    WebDevice& operator=(const WebDevice&) = delete;

    void present(const Display& display) override;
    std::optional<KeyEvent> wait_event(Instant deadline) override;
    Instant now() override { return Clock::now(); }
    // Notices to the page are text messages, while frames and downloads are binary.
    void beep() override { send(false, "beep"); }
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override;
    void prepare_print() override {
        if (printer_) printer_->prepare();
    }
    // Only records the reason; the close is sent by the destructor, and a wait_event called before
    // that reports the end of input once the queued keys are taken.
    void restore() override { end("the program ended"); }

private:
    struct Outgoing {
        bool binary;
        // Marks a message that a newer frame may replace while it waits. Other messages are kept,
        // each in its turn.
        bool frame;
        std::string data;
    };

    void read();
    void take(std::string_view message);
    void send(bool binary, std::string data, bool frame = false);
    void write_next();
    void end(std::string why);
    Instant idle_notice_at() const;

    const ServeSettings& settings_;
    // May be null; start_print then offers the tab a download instead.
    Printer* printer_;
    PageLookSource look_;  // for the page offered as a PDF
    std::string peer_;
    int number_;
    Instant started_ = Clock::now();

    // Its handlers run only inside wait_event and the destructor. While the program computes, no
    // key is taken in and the queue does not move on, though present and beep can still add to it.
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    net::signal_set signals_;
    beast::flat_buffer in_;
    std::deque<KeyEvent> keys_;
    std::deque<Outgoing> out_;
    // Beast allows one write at a time on a stream; this flag also means that the front of out_ is
    // in use by that write.
    bool writing_ = false;
    bool open_ = false;       // the WebSocket can still be written to
    std::string end_reason_;  // set once, when the session ends
    Instant last_key_ = Clock::now();
    bool idle_notice_shown_ = false;

    std::optional<Display> shown_;  // the last frame sent
};

WebDevice::WebDevice(SessionStart start, const ServeSettings& settings, Printer* printer,
                     PageLookSource look)
    : settings_(settings),
      printer_(printer),
      look_(std::move(look)),
      peer_(std::move(start.peer)),
      number_(start.number),
      ws_(io_),
      signals_(io_, SIGTERM, SIGINT, SIGHUP) {
    // Asio must be told the protocol along with the descriptor, and it is read from the socket
    // because the fork hands over a bare number.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(start.fd, reinterpret_cast<sockaddr*>(&local), &length);
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).socket().assign(
        local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), start.fd, ec);
    if (ec) throw DeviceUnavailable("session " + std::to_string(number_) + ": " + ec.message());

    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    ws_.set_option(deflate);
    // A longer message fails the read with message_too_big, which read() turns into the reason for
    // ending.
    ws_.read_message_max(settings.message_size);
    // Pings keep a tab that is gone from holding a session until its idle limit.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = settings.header_time;
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    // The server process has already read the upgrade request, so the handshake is finished from
    // that copy and not read from the socket again. The options above must be set before it, as
    // compression is agreed in it.
    ws_.accept(start.request, ec);
    if (ec) throw DeviceUnavailable("session " + std::to_string(number_) + ": " + ec.message());
    open_ = true;
    // The signal only sets the reason; wait_event sees it on its next turn, and the program ends
    // in the ordinary way.
    signals_.async_wait([this](boost::system::error_code error, int) {
        if (!error) end("the server was stopped");
    });
    // From here one read stays pending until it fails. Beast also handles the tab's pings, pongs
    // and close inside it, so the session needs it even when no key is pressed.
    read();
}

// Flushing and closing share one limit of 2 s, so a tab that does not answer delays the exit by no
// more than that. If open_ is already false, both are skipped and only the log line is written.
WebDevice::~WebDevice() {
    if (end_reason_.empty()) end("the program ended");
    if (open_) {
        // What is queued goes out, then the close with the reason for the page to show.
        const websocket::close_code code = end_reason_ == "the server was stopped"
                                               ? websocket::close_code::going_away
                                               : websocket::close_code::normal;
        const Instant give_up = Clock::now() + std::chrono::seconds(2);
        while ((writing_ || !out_.empty()) && open_ && Clock::now() < give_up) {
            if (io_.stopped()) io_.restart();
            io_.run_one_until(give_up);
        }
        if (open_) {
            bool closed = false;
            // The reason has to fit in a close frame, which holds at most 123 bytes of it.
            ws_.async_close(websocket::close_reason(code, end_reason_),
                            [&closed](boost::system::error_code) { closed = true; });
            while (!closed && Clock::now() < give_up) {
                if (io_.stopped()) io_.restart();
                io_.run_one_until(give_up);
            }
        }
    }
    std::fprintf(stderr, "kudocard: session %d from %s ended after %.1f s: %s\n", number_,
                 peer_.c_str(), seconds_since(started_), end_reason_.c_str());
}

void WebDevice::end(std::string why) {
    // The first reason stays: errors that follow from the ending, such as the read failing once
    // the close is done, do not hide its cause.
    if (end_reason_.empty()) end_reason_ = std::move(why);
}

void WebDevice::read() {
    ws_.async_read(in_, [this](boost::system::error_code ec, std::size_t) {
        if (ec) {
            // Set before anything else can be queued, so that send and the destructor leave the
            // dead connection alone. No new read is started.
            open_ = false;
            if (ec == websocket::error::closed || ec == net::error::eof ||
                ec == net::error::connection_reset || ec == net::error::not_connected ||
                ec == net::error::broken_pipe || ec == net::error::connection_aborted)
                end("the tab was closed");
            else if (ec == websocket::error::message_too_big)
                end("the page sent a message over " + std::to_string(settings_.message_size) +
                    " bytes");
            else if (ec == beast::error::timeout) end("the tab stopped answering");
            else end("the connection failed (" + ec.message() + ")");
            return;
        }
        if (ws_.got_text()) {
            const auto data = in_.data();
            // The view points into in_, so the message must be dealt with before consume below
            // frees its bytes. Binary messages are dropped without a look.
            take(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        in_.consume(in_.size());
        read();
    });
}

void WebDevice::take(std::string_view message) {
    const std::optional<KeyPress> press = parse_key_message(message);
    if (!press) return;
    // Any message that parses as a key press restarts the idle time, even if its keys are then
    // lost to a full buffer.
    last_key_ = Clock::now();
    if (idle_notice_shown_) {
        idle_notice_shown_ = false;
        send(false, "active");
    }
    const PageKeys decoded = decode_page_key(*press);
    bool full = false;
    for (const KeyEvent& key : decoded.keys) {
        // As the PC's keyboard buffer did: a key that finds the buffer full is lost, with a beep.
        if (keys_.size() >= settings_.key_queue) {
            full = true;
            continue;
        }
        keys_.push_back(key);
    }
    // One beep for each press, however many keys were lost. With key_queue 16 and 15 keys waiting,
    // a press that gives two keys stores the first, drops the second and beeps once.
    if (full || decoded.missing > 0) beep();
}

void WebDevice::send(bool binary, std::string data, bool frame) {
    if (!open_) return;
    // Only the newest frame matters: one still waiting is replaced, not queued behind.
    if (frame) {
        // While a write is under way its data must not change, so the search starts behind the
        // front. The new frame takes the old one's place in the queue, so at most one frame waits.
        for (auto it = out_.begin() + (writing_ ? 1 : 0); it != out_.end(); ++it)
            if (it->frame) {
                it->data = std::move(data);
                write_next();
                return;
            }
    }
    // A tab that sends but stops reading would pile messages up without end.
    if (out_.size() >= max_queued_messages) {
        open_ = false;
        end("the tab stopped reading");
        return;
    }
    out_.push_back({binary, frame, std::move(data)});
    write_next();
}

void WebDevice::write_next() {
    if (writing_ || out_.empty() || !open_) return;
    writing_ = true;
    ws_.binary(out_.front().binary);
    // The buffer only refers to the string in the deque. Adding at the back of a deque does not
    // move its elements, so the data stays put until the handler pops it.
    ws_.async_write(net::buffer(out_.front().data),
                    [this](boost::system::error_code ec, std::size_t) {
                        writing_ = false;
                        out_.pop_front();
                        if (ec) {
                            open_ = false;
                            end("the tab was closed");
                            return;
                        }
                        write_next();
                    });
}

void WebDevice::present(const Display& display) {
    // The first call has no earlier frame and so sends one. After that a frame goes out only for a
    // new picture or a visible change of the mark: a hidden mark that changes its row sends
    // nothing.
    const bool changed = !shown_ || !same_picture(*shown_, display);
    const CursorMark was = shown_ ? shown_->mark : CursorMark{};
    const CursorMark& mark = display.mark;
    const bool mark_moved = mark.shown != was.shown ||
                            (mark.shown && (mark.insert != was.insert || mark.row != was.row ||
                                            mark.column != was.column));
    if (!changed && !mark_moved) return;
    shown_ = display;
    send(true, encode_frame(display), true);
}

Instant WebDevice::idle_notice_at() const {
    // The notice comes a minute before the end, or half way for a limit under two minutes.
    const auto lead = std::min<Clock::duration>(std::chrono::seconds(60), settings_.idle_time / 2);
    // With a limit of 600 s the lead is 60 s and the notice comes 540 s after the last key; with
    // 90 s the lead is 45 s and it comes after 45 s.
    return last_key_ + settings_.idle_time - lead;
}

// Besides waiting for a key, this drives the whole connection: reads, writes, pings and the stop
// signal proceed while it runs. Each turn checks again from the top, as one handler may have
// brought a key, an ending or neither.
std::optional<KeyEvent> WebDevice::wait_event(Instant deadline) {
    bool polled = false;
    for (;;) {
        // Looked at before the end reason, so keys typed before the tab closed still reach the
        // program.
        if (!keys_.empty()) {
            const KeyEvent key = keys_.front();
            keys_.pop_front();
            return key;
        }
        if (!end_reason_.empty()) return KeyEvent::input_ended();
        const Instant now = Clock::now();
        const Instant idle_end = last_key_ + settings_.idle_time;
        if (now >= idle_end) {
            // The next turn finds the reason set and returns input_ended.
            end("no key for " + std::to_string(settings_.idle_time.count()) + " s");
            continue;
        }
        if (!idle_notice_shown_ && now >= idle_notice_at()) {
            idle_notice_shown_ = true;
            // Rounded up, so that 59.98 s left is shown as "idle 60" and the count does not reach
            // 0 before the time is up.
            const auto left = std::chrono::ceil<std::chrono::seconds>(idle_end - now).count();
            send(false, "idle " + std::to_string(left));
        }
        if (now >= deadline) {
            // Without this flag a deadline already passed would loop here for ever; with it the
            // handlers that are ready run once, the keys are checked again, and then the call
            // returns empty.
            if (polled) return std::nullopt;
            // A deadline already passed only takes what is waiting.
            if (io_.stopped()) io_.restart();
            io_.poll();
            polled = true;
            continue;
        }
        // Wakes for whichever comes first, the caller's deadline, the idle end or the notice still
        // to be sent, so a long deadline does not delay either of the others.
        Instant wake = std::min(deadline, idle_end);
        if (!idle_notice_shown_) wake = std::min(wake, idle_notice_at());
        // An io_context that has run out of work stays stopped and would return at once from later
        // runs until it is restarted.
        if (io_.stopped()) io_.restart();
        io_.run_one_until(wake);
    }
}

std::unique_ptr<PrintJob> WebDevice::start_print(const ScreenCopy& rows) {
    if (printer_) return printer_->start(rows);
    // No printer named: the tab is offered the page as a PDF, made by the file printer in a
    // directory of the session's own, or, where it makes none, as the 25 lines of text.
    if (!open_)
        return std::make_unique<EndedPrintJob>(
            PrintResult{false, "the tab is gone: nothing to hand the page to"});
    std::string directory =
        (std::filesystem::temp_directory_path() / "kudocard-page-XXXXXX").string();
    // Replaces the X's in the string itself, so directory holds the real name from here on.
    if (::mkdtemp(directory.data())) {
        const std::string file = directory + "/certificate.pdf";
        const PrintResult made = make_printer(file, look_)->print(rows);
        std::ifstream in(file, std::ios::binary);
        // Read into memory in full, because the directory is removed before the download is sent.
        const std::string pdf((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        // The file has to begin like a PDF as well as be reported as handed over; otherwise the
        // text below is sent in its place.
        if (made.handed_over && pdf.starts_with("%PDF-")) {
            send(true, encode_download("certificate.pdf", pdf));
            return std::make_unique<EndedPrintJob>(PrintResult{});
        }
    }
    send(true, encode_download("certificate.txt", format_print_job(rows)));
    return std::make_unique<EndedPrintJob>(PrintResult{});
}

}  // namespace

ServeOutcome serve(const ServeSettings& settings, Printer* printer, PageLookSource look) {
    // Makes a write to a closed connection or pipe return an error instead of ending the process.
    // An ignored signal stays ignored across fork, so this holds for the sessions too.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared outside the block because it must outlive the server, which fills it through a
    // reference.
    std::optional<SessionStart> child_start;
    int end_signal = 0;
    {
        // The block ends the server's life before the device is built: in a child this closes the
        // inherited sockets and gives up its signal handling, so that WebDevice can set up its
        // own.
        Server server(settings, child_start);
        end_signal = server.run();
    }
    if (!child_start) return {nullptr, end_signal};
    // Only a session process gets here. An exception from the device's constructor therefore
    // reaches the caller in that process, while the server goes on.
    return {
        std::make_unique<WebDevice>(std::move(*child_start), settings, printer, std::move(look)),
        0};
}

}  // namespace kudocard
