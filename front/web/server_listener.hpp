// The server's listeners and the connections not yet sessions: each accepted, held in the
// pending table under its bounds (PendingTable), its request's header read within the header limits, then
// handed on, parsed; and the answers that end a connection (an HTTP response, or a WebSocket
// upgrade answered and closed with a reason for the page to show).
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "front/web/server_metrics.hpp"
#include "front/web/web_asio.hpp"
#include "front/web/web_protocol.hpp"

namespace kudocard::web {

std::string address_text(const net::ip::address& a);
std::string endpoint_text(const tcp::endpoint& e);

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
    bool agent = false;   // a balancer's agent check there: one line asked, one answered
    bool pending = false;
    std::list<std::shared_ptr<Connection>>::iterator place;
    // Once its upgrade has been answered: the WebSocket, which holds the stream.
    std::shared_ptr<websocket::stream<beast::tcp_stream>> ws;

    // The connection's socket, wherever it is now.
    tcp::socket& socket() { return ws ? beast::get_lowest_layer(*ws).socket() : stream.socket(); }
};
using ConnectionPtr = std::shared_ptr<Connection>;

// The connections not yet sessions, under their bounds (--max-pending, and a bound per
// address): a new one over a bound drops the oldest of its address, or the oldest of all,
// so whoever comes now gets an answer.
class PendingTable {
public:
    PendingTable(const ServeSettings& settings, ServerCounts& counts)
        : settings_(settings), counts_(counts) {}

    int size() const { return static_cast<int>(pending_.size()); }
    void admit(const ConnectionPtr& c);
    // The connection leaves the table: answered, or handed to a session.
    void release(const ConnectionPtr& c);
    // Every connection closed, or with keep_metrics every one but the metrics listener's.
    void close_all(bool keep_metrics);

private:
    void drop(const ConnectionPtr& c);

    const ServeSettings& settings_;
    ServerCounts& counts_;
    std::list<ConnectionPtr> pending_;  // oldest first
    std::map<std::string, int> pending_per_address_;
};

class Listener {
public:
    // Each request read whole goes to on_request, in the connection's request.
    Listener(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
             std::function<void(const ConnectionPtr&)> on_request);

    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    bool serves_metrics() const { return metrics_acceptor_.is_open(); }
    tcp::endpoint metrics_endpoint() const { return metrics_acceptor_.local_endpoint(); }
    int pending() const { return pending_.size(); }

    void start();
    // The listeners closed, every connection not yet a session with them; with keep_metrics,
    // the metrics listener and its connections go on.
    void stop(bool keep_metrics = false);

    // The connection leaves the pending table: answered, or handed to a session.
    void release(const ConnectionPtr& c) { pending_.release(c); }
    // An HTTP answer, the connection closed after it.
    void respond(const ConnectionPtr& c, unsigned status, std::string body, bool page = false,
                 const char* type = "text/plain; charset=utf-8");
    void refuse(const ConnectionPtr& c, unsigned status, std::string body, Refusal why);
    // The agent check's answer, one line, the connection closed after it.
    void answer_line(const ConnectionPtr& c, std::string line);
    // The upgrade answered here (with the options a session's, and set_cookie's Set-Cookie
    // when there is one), then done(error).
    void answer_upgrade(const ConnectionPtr& c, Request request,
                        std::function<void(boost::system::error_code)> done,
                        std::string set_cookie = {});
    // The upgrade completed, unless it was already, and at once closed with code and reason.
    void close_upgrade(const ConnectionPtr& c, Request request, websocket::close_code code,
                       std::string reason);

private:
    void listen(tcp::acceptor& acceptor, const std::string& address, unsigned short port);
    void accept(tcp::acceptor& acceptor, bool metrics);
    void read_more(const ConnectionPtr& c);
    void parse_request(const ConnectionPtr& c, std::size_t length);

    net::io_context& io_;
    const ServeSettings& settings_;
    ServerCounts& counts_;
    std::function<void(const ConnectionPtr&)> on_request_;
    tcp::acceptor acceptor_;
    tcp::acceptor metrics_acceptor_;
    PendingTable pending_;
    bool stopped_ = false;
};

}  // namespace kudocard::web
