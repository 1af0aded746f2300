// Boost.Beast and Asio as the web module's files use them: the includes in the order Asio
// needs, and the short names.
#pragma once

#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace kudocard::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::empty_body>;
using Descriptor = net::posix::stream_descriptor;

}  // namespace kudocard::web
