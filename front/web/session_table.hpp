// The server's sessions: each by its number and its process, its control channel watched; the
// session maker asked to start each, and told of by it when each ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console/device.hpp"
#include "front/web/server_listener.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/web_asio.hpp"

namespace kudocard::web {

class SessionTable {
public:
    // on_empty is called when the last session has ended.
    SessionTable(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
                 int maker, std::function<void()> on_empty);
    ~SessionTable();
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    int size() const { return static_cast<int>(sessions_.size()); }
    bool has(int number) const { return sessions_.count(number) > 0; }
    bool can_start() const { return maker_ >= 0; }
    // The server is ending (draining or stopping): a session killed by a signal from now on
    // was stopped by it, not crashed.
    void set_ending() { ending_ = true; }

    void start();
    // A new session for the tab's upgrade, the connection handed to it; false when none could
    // be started.
    bool open(const ConnectionPtr& c, const Request& request);
    // A reconnecting tab's connection to its session, which answers it; false when the
    // session cannot take it.
    bool hand_over(const ConnectionPtr& c, const Request& request, int number);
    // Every session told that the server drains, and ends them in seconds.
    void tell_drain(long long seconds);
    // SIGTERM to every session, a grace period, then SIGKILL to what is left.
    void end_all();

private:
    struct Session {
        pid_t pid = 0;
        std::string peer;
        Instant started;
        std::shared_ptr<Descriptor> control;
        std::optional<SessionEnd> said;  // how the session said it ended
    };

    std::optional<pid_t> fork_session(const ConnectionPtr& c, const std::string& header, int number,
                                      int control);
    void lose_maker();
    void watch_maker();
    void take_maker_message(const ChannelMessage& message);
    void watch_control(int number);
    void read_control(Session& session);
    void session_ended(pid_t pid, int status);

    net::io_context& io_;
    const ServeSettings& settings_;
    ServerCounts& counts_;
    int maker_;  // the maker's channel, -1 once it is gone
    Descriptor maker_watch_;
    std::function<void()> on_empty_;
    std::map<int, Session> sessions_;  // by number
    std::map<pid_t, int> numbers_;     // pid -> number
    int next_number_ = 1;
    bool ending_ = false;
};

}  // namespace kudocard::web
