// The server's sessions: each by its number and its process, its control channel watched; the
// session maker (maker_supervisor.hpp) asked to start each. A session's end is seen from its
// channel closing and from its process's status, whichever comes first. Nothing here waits:
// what goes to a session waits in its channel's bounded queue.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console/device.hpp"
#include "front/web/server_listener.hpp"
#include "front/web/server_metrics.hpp"
#include "front/web/maker_supervisor.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/session_control.hpp"
#include "front/web/session_maker.hpp"
#include "front/web/web_asio.hpp"

namespace kudocard::web {

struct TableEvents {
    std::function<void()> empty;  // the last session has ended
    // The maker is gone and cannot be started again: the server cannot serve.
    std::function<void()> maker_failed;
    // A session was sent an ending signal by another than the server (systemctl kill signals
    // every process of the unit): the server ends as if it had been sent it.
    std::function<void(int signal_number)> signalled;
};

// The server is the reaper of sessions whose maker is gone (it is their subreaper): each
// child's end, from SIGCHLD, goes to ended.
class ChildReaper {
public:
    ChildReaper(net::io_context& io, std::function<void(pid_t pid, int status)> ended)
        : child_signal_(io, SIGCHLD), ended_(std::move(ended)) {}
    void start();

private:
    net::signal_set child_signal_;
    std::function<void(pid_t pid, int status)> ended_;
};

class SessionTable {
public:
    SessionTable(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
                 MakerProcess maker, TableEvents events);
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    int size() const { return static_cast<int>(sessions_.size()); }
    // Sessions and the starts that wait for the maker: the seats taken.
    int taken() const { return size() + maker_.waiting(); }
    // A maker is there (or being started again) to start sessions.
    bool can_start() const { return !maker_.failed(); }
    // The secret a tab that comes back to session number shows, empty for no such session.
    std::string secret(int number) const;
    // The server is ending (draining or stopping): a session killed by a signal from now on
    // was stopped by it, not crashed.
    void set_ending() {
        ending_ = true;
        maker_.set_ending();
    }

    void start();
    // A new session for the tab's upgrade, its connection handed to the maker with the
    // session's secret. done comes once the maker has answered; false at once (EAGAIN) when
    // too many starts wait already.
    bool open(const ConnectionPtr& c, const std::string& header, const std::string& secret,
              StartDone done);
    // A reconnecting tab's connection to its session, which answers it; false at once when
    // the session cannot take it (ending, or its channel full).
    bool hand_over(const ConnectionPtr& c, const std::string& header, int number);
    // Every session told that the server drains, and ends them in seconds.
    void tell_drain(long long seconds);
    // SIGTERM to every session, a grace period, then SIGKILL to what is left.
    void end_all();

private:
    struct Session {
        pid_t pid = 0;
        std::string peer;
        std::string secret;
        Instant started;
        std::shared_ptr<SessionControl> control;  // none once the channel has closed
        std::optional<SessionEnd> said;           // how the session said it ended
        std::shared_ptr<net::steady_timer> status_timer;
    };
    void made(const MadeSession& made);
    void take_message(int number, const ChannelMessage& message);
    void process_ended(pid_t pid, int status);
    void channel_closed(int number);
    void session_ended(int number, std::optional<int> status);

    net::io_context& io_;
    const ServeSettings& settings_;
    ServerCounts& counts_;
    TableEvents events_;
    MakerSupervisor maker_;
    std::map<int, Session> sessions_;  // by number
    std::map<pid_t, int> numbers_;     // pid -> number
    ChildReaper reaper_;
    bool ending_ = false;
};

}  // namespace kudocard::web
