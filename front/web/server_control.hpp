// A session's end of its control channel to the server: the server's word (a drain, a
// reconnecting tab, the end) and the ending signals, passed on to the server while it is there.
#pragma once

#include <functional>
#include <string>

#include "console/device.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/web_asio.hpp"

namespace kudocard::web {

struct ControlWords {
    std::function<void(std::string why, SessionEnd how)> end;  // the session is to end
    std::function<void(const std::string& seconds)> stopping;  // the server drains
    // A reconnecting tab's connection and its upgrade request, for the session to answer.
    std::function<void(int fd, const std::string& request)> resumed;
};

class ServerControl {
public:
    ServerControl(net::io_context& io, ControlWords words);

    // The server's word read from the channel fd (none for -1), and the ending signals waited
    // for.
    void open(int fd);
    // The channel's descriptor, -1 once the server is gone.
    int fd() { return control_.is_open() ? control_.native_handle() : -1; }

private:
    void watch();
    void take(ChannelMessage message);
    void wait_signals();

    net::signal_set signals_;
    Descriptor control_;
    ControlWords words_;
    bool told_to_end_ = false;  // the server said to end: an ending signal ends the session
};

}  // namespace kudocard::web
