/*
 * Takes TCP connections from accept to a parsed request and writes the answers that end them.
 * accept() puts a new connection in the pending table, read_more() repeats until the blank line is
 * in, and parse_request() fills the connection's request and calls on_request_. The asynchronous
 * handlers share ownership of the connection but hold a plain pointer to the Listener, so the
 * Listener, and the settings and counts it refers to, must outlive them. A connection being
 * answered keeps its place in the table until the write ends, so a flood can still drop it.
 */
#include "front/web/server_listener.hpp"

#include "front/device_unavailable.hpp"
#include "front/web/answered_stream.hpp"

namespace kudocard::web {

namespace {

// A load balancer's agent check on the metrics listener (HAProxy's `agent-send "agent\n"`):
// one line, not an HTTP request.
bool is_agent_query(std::string_view header) {
    return header == "agent\n" || header == "agent\r\n";
}

}  // namespace

std::string address_text(const net::ip::address& a) {
    // The brackets keep the colons of an IPv6 address apart from the one endpoint_text() puts
    // before the port.
    return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

std::string endpoint_text(const tcp::endpoint& e) {
    return address_text(e.address()) + ":" + std::to_string(e.port());
}

// The listening sockets are bound here, so an unusable address throws DeviceUnavailable out of the
// constructor; nothing is accepted before start(). An empty metrics address leaves
// metrics_acceptor_ closed, which start() and serves_metrics() take as no metrics listener.
Listener::Listener(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
                   std::function<void(const ConnectionPtr&)> on_request)
    : io_(io),
      settings_(settings),
      counts_(counts),
      on_request_(std::move(on_request)),
      acceptor_(io),
      metrics_acceptor_(io),
      pending_(settings, counts) {
    listen(acceptor_, settings.address, settings.port);
    if (!settings.metrics_address.empty())
        listen(metrics_acceptor_, settings.metrics_address, settings.metrics_port);
}

void Listener::listen(tcp::acceptor& acceptor, const std::string& where, unsigned short port) {
    boost::system::error_code ec;
    // Reads address literals and looks up no names, so "localhost" ends in the throw below.
    const auto address = net::ip::make_address(where, ec);
    if (ec) throw DeviceUnavailable("cannot serve at '" + where + "': not an address");
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    // Has to come before bind: it lets a restarted server take its port while old connections
    // linger in TIME_WAIT. Every step runs only while ec is clear, so the message below names the
    // first failure.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw DeviceUnavailable("cannot listen at " + endpoint_text(endpoint) + ": " +
                                ec.message());
}

void Listener::start() {
    accept(acceptor_, false);
    if (metrics_acceptor_.is_open()) accept(metrics_acceptor_, true);
}

void Listener::stop(bool keep_metrics) {
    stopped_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (!keep_metrics) metrics_acceptor_.close(ignored);
    pending_.close_all(keep_metrics);
}

void Listener::accept(tcp::acceptor& acceptor, bool metrics) {
    acceptor.async_accept(
        [this, &acceptor, metrics](boost::system::error_code ec, tcp::socket socket) {
            // Closing an acceptor also ends its outstanding accept with an error; returning here,
            // without another accept, is what ends the loop. After stop(true) the metrics loop
            // goes on, since its acceptor is still open.
            if (!acceptor.is_open() || (stopped_ && !metrics)) return;
            if (!ec) {
                socket.set_option(tcp::no_delay(true), ec);
                boost::system::error_code peer_error;
                // Fails when the peer has already gone. Such connections all go by "?" and so
                // share one bound per address.
                const auto remote = socket.remote_endpoint(peer_error);
                auto c = std::make_shared<Connection>(
                    std::move(socket), peer_error ? "?" : endpoint_text(remote),
                    peer_error ? "?" : address_text(remote.address()), metrics);
                // Admitted before its first read completes, since read_more()'s handler gives up a
                // connection that is not pending.
                pending_.admit(c);
                c->stream.expires_after(settings_.header_time);  // the whole header, not a part
                read_more(c);
                accept(acceptor, metrics);
                return;
            }
            // Out of descriptors or a similar passing trouble: try again shortly, not in a loop.
            auto timer = std::make_shared<net::steady_timer>(io_, std::chrono::milliseconds(100));
            // The handler holds the timer too: destroying it on leaving this scope would cancel
            // the wait.
            timer->async_wait([this, timer, &acceptor, metrics](boost::system::error_code) {
                accept(acceptor, metrics);
            });
        });
}

void PendingTable::admit(const ConnectionPtr& c) {
    // With a bound of 8 and 8 held from this address, its oldest goes and the new one makes 8
    // again. This comes before the check of the whole table, as the place it frees may spare
    // another client: with 100 of 100 held, one drop leaves 99 and the next check drops nobody.
    if (pending_per_address_[c->address] >= settings_.max_pending_per_address) {
        for (const auto& old : pending_)
            if (old->address == c->address) {
                drop(old);
                break;
            }
    }
    if (static_cast<int>(pending_.size()) >= settings_.max_pending) drop(pending_.front());
    c->pending = true;
    // The place kept in the connection lets release() erase it without a search; it is valid only
    // while pending is true.
    c->place = pending_.insert(pending_.end(), c);
    ++pending_per_address_[c->address];
}

void PendingTable::drop(const ConnectionPtr& c) {
    // A copy, not a reference: c may be the list's own, which release() erases.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const ConnectionPtr held = c;
    // Released before the close, so that the handlers the close ends find pending false and a
    // later release() does nothing.
    release(held);
    counts_.count_refusal(Refusal::flood);
    boost::system::error_code ignored;
    held->socket().close(ignored);
}

void PendingTable::release(const ConnectionPtr& c) {
    // Makes a second release harmless, as when a dropped connection's write handler still calls
    // it.
    if (!c->pending) return;
    c->pending = false;
    pending_.erase(c->place);
    // An address with nothing pending loses its entry, so the map does not grow with every client
    // ever seen.
    if (--pending_per_address_[c->address] <= 0) pending_per_address_.erase(c->address);
}

void PendingTable::close_all(bool keep_metrics) {
    boost::system::error_code ignored;
    for (auto it = pending_.begin(); it != pending_.end();) {
        // The iterator moves on before release() erases this element, and the copy keeps the
        // connection alive for the close.
        const ConnectionPtr c = *it++;
        if (keep_metrics && c->metrics) continue;
        release(c);
        c->socket().close(ignored);
    }
}

// The header is read whole before it is parsed, so that its limit is exact: a header of
// --header-size bytes, its blank line included, is read; one byte more is refused.
void Listener::read_more(const ConnectionPtr& c) {
    // Above zero on every repeat, since a full header is refused before reading again. With a
    // limit of 10000, full reads take 4096, 4096 and then 1808 bytes.
    const std::size_t room = settings_.header_size - c->header.size();
    const std::size_t old = c->header.size();
    c->header.resize(old + std::min<std::size_t>(room, 4096));
    c->stream.async_read_some(net::buffer(c->header.data() + old, c->header.size() - old),
                              [this, c, old](boost::system::error_code ec, std::size_t n) {
                                  // Cuts off the part of the buffer that the read did not fill,
                                  // also after an error, when n may be 0.
                                  c->header.resize(old + n);
                                  if (!c->pending) return;  // dropped meanwhile
                                  // A header not sent within its time, or not at all: the stream is closed.
                                  if (ec) return release(c);
                                  // Compares all that has been read, so a query that comes in
                                  // pieces matches once its last byte is in. The request stays
                                  // empty then: on_request_ must look at agent first.
                                  if (c->metrics && is_agent_query(c->header)) {
                                      c->agent = true;
                                      return on_request_(c);
                                  }
                                  // The blank line may straddle two reads: with 100 bytes held
                                  // that end in "\r\n\r", the search starts at 97 and finds it
                                  // when the "\n" comes.
                                  const std::size_t from = old >= 3 ? old - 3 : 0;
                                  const std::size_t end = c->header.find("\r\n\r\n", from);
                                  if (end != std::string::npos) return parse_request(c, end + 4);
                                  // Checked after the search, so a header that fills the limit
                                  // exactly with its blank line still passes.
                                  if (c->header.size() >= settings_.header_size)
                                      return refuse(c, 431, "The request's header is too large.",
                                                    Refusal::header_too_large);
                                  read_more(c);
                              });
}

void Listener::parse_request(const ConnectionPtr& c, std::size_t length) {
    http::request_parser<http::empty_body> parser;
    // read_more() has already held the header to its limit, so the parser's own is set just above
    // the actual length.
    parser.header_limit(static_cast<std::uint32_t>(length + 1));
    parser.body_limit(0);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(net::buffer(c->header.data(), length), ec);
    // Only the header is given to the parser, so a request that announces a body is not done and
    // gets the 400 too.
    if (ec || !parser.is_done())
        return refuse(c, 400, "That is not a request this server reads.", Refusal::bad_request);
    c->request = parser.release();
    on_request_(c);
}

void Listener::refuse(const ConnectionPtr& c, unsigned status, std::string body, Refusal why) {
    counts_.count_refusal(why);
    respond(c, status, std::move(body));
}

void Listener::respond(const ConnectionPtr& c, unsigned status, std::string body, bool page,
                       const char* type) {
    auto response =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    response->set(http::field::server, "kudocard");
    // Kept by no cache, yet a tab left for another page may keep it (the back-forward cache,
    // which no-store would forbid) and take its session up again when it is back.
    response->set(http::field::cache_control, "no-cache");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Referrer-Policy", "no-referrer");
    if (page) {
        // The same fresh nonce goes into the policy and the page, which must agree for the browser
        // to accept what the page marks with it. The body argument is not used for a page.
        const std::string nonce = make_token();
        response->set(http::field::content_type, "text/html; charset=utf-8");
        response->set("Content-Security-Policy", page_security_policy(nonce));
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
    // A new deadline for the write, as the one set at accept has been running since then.
    c->stream.expires_after(settings_.header_time);
    http::async_write(c->stream, *response,
                      [this, c, response](boost::system::error_code, std::size_t) {
                          release(c);
                          boost::system::error_code ignored;
                          // Ends the sending side after the answer; the socket itself closes when
                          // the last holder of the connection lets go.
                          c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
}

void Listener::answer_line(const ConnectionPtr& c, std::string line) {
    // net::buffer() does not own its bytes, so the handler keeps the text alive until the write
    // ends.
    auto text = std::make_shared<std::string>(std::move(line));
    c->stream.expires_after(settings_.header_time);
    net::async_write(c->stream, net::buffer(*text),
                     [this, c, text](boost::system::error_code, std::size_t) {
                         release(c);
                         boost::system::error_code ignored;
                         c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                     });
}

void Listener::answer_upgrade(const ConnectionPtr& c, Request request,
                              std::function<void(boost::system::error_code)> done,
                              std::string set_cookie) {
    // The stream moves into the WebSocket, so from here on the connection is reached through ws,
    // as socket() does.
    c->ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(c->stream));
    set_upgrade_options(*c->ws, std::move(set_cookie));
    beast::get_lowest_layer(*c->ws).expires_after(settings_.header_time);
    auto held = std::make_shared<Request>(std::move(request));
    c->ws->async_accept(*held, [c, held, done = std::move(done)](boost::system::error_code ec) {
        // Lifts the handshake's deadline, which would otherwise cut the open WebSocket. The
        // connection is still in the pending table: done has to see to its release.
        beast::get_lowest_layer(*c->ws).expires_never();
        done(ec);
    });
}

void Listener::close_upgrade(const ConnectionPtr& c, Request request, websocket::close_code code,
                             std::string reason) {
    const auto close = [this, c, code, reason = std::move(reason)](boost::system::error_code ec) {
        if (ec) return release(c);
        // Set again because answer_upgrade() has just lifted the deadline, and a peer that never
        // answers the close would hold its place.
        beast::get_lowest_layer(*c->ws).expires_after(settings_.header_time);
        c->ws->async_close(websocket::close_reason(code, reason),
                           [this, c](boost::system::error_code) { release(c); });
    };
    if (c->ws) return close({});
    answer_upgrade(c, std::move(request), close);
}

}  // namespace kudocard::web
