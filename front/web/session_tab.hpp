// The tab of a session: its WebSocket connection, taken over by a tab that shows the session's
// secret, and waited for while it is away (a blink of the network, a reload).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/device.hpp"
#include "front/web/answered_stream.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/web_asio.hpp"
#include "front/web/web_protocol.hpp"

namespace kudocard::web {

// One connection of the tab's: its WebSocket and what is read from it. A session has one at a
// time; one that was taken over or lost lives on only until its last handler has run.
struct TabConnection {
    explicit TabConnection(net::io_context& io) : ws(io) {}
    websocket::stream<AnsweredStream> ws;
    beast::flat_buffer in;
    bool writing = false;
    bool open = true;  // can still be written to
    // The page's heartbeat: whether the tab speaks it, and when anything last came.
    bool heartbeat = false;
    Instant heard = Clock::now();
    std::optional<websocket::close_reason> close_after;  // sent once the write under way ends
};

// An upgrade request's header as the server read it, or nullopt.
std::optional<Request> read_request_header(const std::string& text);

// What the tab tells the session.
struct TabEvents {
    std::function<void(std::string_view)> message;  // a text message
    // The connection the session now serves (nullptr: the tab is away), and how long the tab
    // was away before it.
    std::function<void(const std::shared_ptr<TabConnection>&, Clock::duration away)> connected;
    std::function<void(std::string why, SessionEnd how)> end;  // the session is to end
    std::function<bool()> ended;                               // whether it is ending
};

// While the tab is away: since when, until when it may come back, and the session's end if
// it does not.
struct TabAway {
    std::optional<Instant> since;
    Instant come_back_by{};
    std::string reason;
    SessionEnd how = SessionEnd::tab_closed;
};

class SessionTab {
public:
    SessionTab(net::io_context& io, const ServeSettings& settings, int number, std::string peer,
               std::string secret, TabEvents events);

    // The tab's first connection, its upgrade already answered by the server; throws
    // DeviceUnavailable.
    void open(int fd, const std::string& request);
    // A tab's upgrade that names this session (see web_session.hpp): answered, then taken up
    // once its first message shows the session's secret; refused otherwise, or when the secret
    // does not come within the header time.
    void take_resumed(int fd, const std::string& request);

    const std::string& secret() const { return secret_; }
    const std::shared_ptr<TabConnection>& connection() const { return tab_; }
    bool open() const { return tab_ && tab_->open; }
    // While the tab is away: until when it may come back.
    bool away() const { return away_.since.has_value(); }
    Instant come_back_by() const { return away_.come_back_by; }
    // The tab did not come back in time: the session ends as the tab's loss said.
    void give_up() { events_.end(away_.reason, away_.how); }

private:
    std::shared_ptr<TabConnection> connect(int fd, boost::system::error_code& ec);
    void read(const std::shared_ptr<TabConnection>& tab);
    void lost(boost::system::error_code ec);
    void adopt(const std::shared_ptr<TabConnection>& tab);
    void close(const std::shared_ptr<TabConnection>& tab, websocket::close_reason reason);
    void watch_heartbeat();

    net::io_context& io_;
    const ServeSettings& settings_;
    int number_;
    std::string peer_;
    TabEvents events_;
    std::shared_ptr<TabConnection> tab_;      // none while the session waits for the tab
    net::steady_timer heartbeat_timer_{io_};  // runs while the tab speaks the heartbeat
    const std::string secret_;                // a tab that comes back shows it
    TabAway away_;
};

}  // namespace kudocard::web
