// The server's side of its session maker: the starts that wait for the maker's answer, in a
// bounded queue, and the maker itself, watched. Nothing here waits: what goes to the maker
// waits in its channel's bounded queue. A maker that ends, or leaves a start unanswered for a
// while, is killed and started again, and the waiting starts are asked of the new one.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/device.hpp"
#include "front/web/server_listener.hpp"
#include "front/web/session_channel.hpp"
#include "front/web/session_maker.hpp"
#include "front/web/web_asio.hpp"

namespace kudocard::web {

// What became of a start: a session (error 0), or the errno of its failure.
using StartDone = std::function<void(int error)>;

// A start the maker has answered with a session.
struct MadeSession {
    int number = 0;
    pid_t pid = 0;
    int control = -1;  // the server's end of the session's channel, now the caller's
    std::string peer;
    std::string secret;
};

struct MakerEvents {
    // A session was made; done(0) comes right after.
    std::function<void(const MadeSession&)> made;
    // The maker reaped a session: its pid and waitpid's status.
    std::function<void(pid_t, int)> ended;
    // No maker can be started again: no session can be.
    std::function<void()> failed;
};

// The server's end of the maker's channel, with the maker's process: what the maker says is
// read as it comes and goes to message, what goes to it waits in a bounded queue for the
// channel to take it; neither waits. ended(why) once the channel has failed or ended.
class MakerChannel : public std::enable_shared_from_this<MakerChannel> {
public:
    MakerChannel(net::io_context& io, MakerProcess process, std::size_t max_messages,
                 std::function<void(const ChannelMessage&)> message,
                 std::function<void(const char* why)> ended);
    ~MakerChannel() { close(); }
    MakerChannel(const MakerChannel&) = delete;
    MakerChannel& operator=(const MakerChannel&) = delete;

    pid_t pid() const { return process_.pid; }
    void start() { watch(); }
    // Queues a message, its descriptors duplicated now; false when the queue is full.
    bool queue(char kind, std::string_view text, const std::vector<int>& fds) {
        return out_.queue(kind, text, fds);
    }
    // Sends what the channel takes now, and the rest as it takes it.
    void flush();
    // Since when messages have waited for the channel, while they do.
    std::optional<Instant> stuck_since() const { return stuck_since_; }
    // Both descriptors closed; nothing more is read, sent or said.
    void close();

private:
    void watch();
    void read();

    MakerProcess process_;
    Descriptor watch_;  // a duplicate of the channel, for Asio's waits
    ChannelReader in_;
    ChannelWriter out_;
    std::function<void(const ChannelMessage&)> message_;
    std::function<void(const char* why)> ended_;
    bool writing_ = false;
    bool closed_ = false;
    std::optional<Instant> stuck_since_;
};

class MakerSupervisor {
public:
    // Starts waiting for the maker, all told; past it a new tab is refused at once.
    static constexpr std::size_t max_waiting_starts = 32;

    MakerSupervisor(net::io_context& io, const ServeSettings& settings, MakerProcess maker,
                    MakerEvents events);

    void start();
    bool failed() const { return failed_; }
    // Starts waiting for the maker's answer.
    int waiting() const { return static_cast<int>(starts_.size()); }
    // The server is ending: a maker lost now is not started again.
    void set_ending() { ending_ = true; }
    bool is_maker(pid_t pid) const { return maker_ && maker_->pid() == pid; }

    // A session asked for the tab's connection c; false at once (errno set) when it cannot
    // be asked: the tab gone (ECONNRESET), too many waiting or no maker (EAGAIN).
    bool ask(const ConnectionPtr& c, const std::string& header, const std::string& secret,
             StartDone done);
    // The maker is gone, or stalled: killed, and another started in its place.
    void lost(const char* why);

private:
    struct Start {
        int number = 0;
        ConnectionPtr c;
        std::string header;
        std::string secret;
        ChannelEnd control;  // the server's end of the session's channel, once asked
        std::optional<Instant> asked;
        StartDone done;
    };

    std::shared_ptr<MakerChannel> make_channel(MakerProcess process);
    bool send(Start& start);
    void take(const ChannelMessage& message);
    void answered(int number, std::optional<pid_t> pid, int error);
    void replace();
    void check();
    void give_up();

    net::io_context& io_;
    const ServeSettings& settings_;
    MakerEvents events_;
    std::shared_ptr<MakerChannel> maker_;
    std::deque<Start> starts_;  // sent to the maker or to be, oldest first
    net::steady_timer watchdog_;
    std::optional<Instant> missing_since_;
    int next_number_ = 1;
    bool failed_ = false;
    bool ending_ = false;
};

}  // namespace kudocard::web
