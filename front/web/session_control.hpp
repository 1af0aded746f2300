// The server's end of one session's control channel: what the session says is read as it
// comes, what goes to it waits in a bounded queue and goes as the channel takes it, and
// neither waits.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "front/web/session_channel.hpp"
#include "front/web/web_asio.hpp"

namespace kudocard::web {

struct ControlEvents {
    std::function<void(const ChannelMessage&)> message;  // a message from the session
    std::function<void()> closed;                        // the session closed its end
};

class SessionControl : public std::enable_shared_from_this<SessionControl> {
public:
    SessionControl(net::io_context& io, int fd, ControlEvents events)
        : fd_(io, fd), events_(std::move(events)) {}

    // The session's messages read from now on.
    void start() { watch(false); }
    // A message queued for the session (its descriptors duplicated now); false at once when
    // the queue is full.
    bool send(char kind, std::string_view text, const std::vector<int>& fds = {});
    // What the session has sent and not yet been read, to take, at once.
    void read_waiting(const std::function<void(const ChannelMessage&)>& take);
    // The channel closed here, what waits for the session dropped.
    void close();

private:
    // Messages waiting for the session (a few reconnections, a drain notice).
    static constexpr std::size_t max_messages = 4;

    void watch(bool for_write);
    void read();

    Descriptor fd_;
    ControlEvents events_;
    ChannelReader in_;
    ChannelWriter out_{max_messages};
    bool writing_ = false;  // a wait for the channel to take more is under way
};

}  // namespace kudocard::web
