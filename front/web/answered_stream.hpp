// A tab's TCP stream whose WebSocket upgrade the server has already answered: the server
// completes the handshake before a session is made for it, and the session then accepts the
// same request with the same options, so that both ends agree on what was negotiated; the
// answer the session's accept writes goes nowhere, and everything after it goes to the tab.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "front/web/web_asio.hpp"
#include "front/web/web_protocol.hpp"

namespace kudocard::web {

// The options every upgrade of a tab is answered with, by the server or a session; the
// server's answer to a tab that proved the token gives it its cookie too.
template <class Stream>
void set_upgrade_options(websocket::stream<Stream>& ws, std::string set_cookie = {}) {
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    ws.set_option(deflate);
    ws.set_option(websocket::stream_base::decorator(
        [set_cookie = std::move(set_cookie)](websocket::response_type& response) {
            response.set(http::field::server, "kudocard");
            response.set(http::field::sec_websocket_protocol, page_protocol);
            if (!set_cookie.empty()) response.set(http::field::set_cookie, set_cookie);
        }));
}

class AnsweredStream {
public:
    using executor_type = beast::tcp_stream::executor_type;

    explicit AnsweredStream(net::io_context& io) : next_(io) {}

    beast::tcp_stream& next_layer() { return next_; }
    const beast::tcp_stream& next_layer() const { return next_; }
    executor_type get_executor() { return next_.get_executor(); }

    // The upgrade's answer has been sent: the next answer written is dropped.
    void answered_already() { dropping_ = true; }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return next_.read_some(buffers);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        return next_.read_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        if (dropping_) return drop(buffers);
        return next_.write_some(buffers);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        if (dropping_) return drop(buffers);
        return next_.write_some(buffers, ec);
    }
    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        next_.async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (!dropping_) return next_.async_write_some(buffers, std::forward<Handler>(handler));
        const std::size_t n = drop(buffers);
        net::post(get_executor(), beast::bind_front_handler(std::forward<Handler>(handler),
                                                            boost::system::error_code{}, n));
    }

private:
    // The bytes up to and with the answer's blank line, taken as written.
    template <class Buffers>
    std::size_t drop(const Buffers& buffers) {
        std::size_t n = 0;
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
             ++it) {
            const net::const_buffer part = *it;
            const auto* bytes = static_cast<const unsigned char*>(part.data());
            for (std::size_t i = 0; i < part.size(); ++i) {
                ++n;
                tail_ = (tail_ << 8) | bytes[i];
                if (tail_ == 0x0d0a0d0a) {  // "\r\n\r\n"
                    dropping_ = false;
                    return n;
                }
            }
        }
        return n;
    }

    beast::tcp_stream next_;
    bool dropping_ = false;
    std::uint32_t tail_ = 0;
};

inline void teardown(beast::role_type role, AnsweredStream& stream, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Handler>
void async_teardown(beast::role_type role, AnsweredStream& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace kudocard::web
