#include "front/web/session_table.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <sstream>

#include "front/web/server_log.hpp"

namespace kudocard::web {

namespace {

// How long the server gives its sessions to end at its stop before it kills them.
constexpr auto stop_grace = std::chrono::seconds(3);
// How long the maker may take to answer for a fork.
constexpr int maker_answer_ms = 5000;

double seconds_since(Instant start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Readable now (a message waits, or the peer is gone).
bool readable_now(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
}

}  // namespace

SessionTable::SessionTable(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
                           int maker, std::function<void()> on_empty)
    : io_(io),
      settings_(settings),
      counts_(counts),
      maker_(maker),
      maker_watch_(io),
      on_empty_(std::move(on_empty)) {
    boost::system::error_code ignored;
    maker_watch_.assign(::dup(maker_), ignored);
}

SessionTable::~SessionTable() {
    if (maker_ >= 0) ::close(maker_);
}

void SessionTable::start() { watch_maker(); }

bool SessionTable::open(const ConnectionPtr& c, const Request& request) {
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, control) != 0)
        return false;
    const int number = next_number_++;
    std::ostringstream header;
    header << request;
    const std::optional<pid_t> pid = fork_session(c, std::move(header).str(), number, control[1]);
    ::close(control[1]);
    if (!pid) {
        ::close(control[0]);
        write_log({"session_not_started", number, c->peer, "cannot fork"}, settings_.json_log);
        return false;
    }
    Session& session = sessions_[number];
    session.pid = *pid;
    session.peer = c->peer;
    session.started = Clock::now();
    session.control = std::make_shared<Descriptor>(io_, control[0]);
    numbers_[*pid] = number;
    ++counts_.sessions_started;
    counts_.sessions_active = size();
    write_log({"session_started", number, c->peer, {}}, settings_.json_log);
    if (counts_.draining)
        send_message(control[0], 'd', std::to_string(settings_.drain_time.count()));
    watch_control(number);
    return true;
}

// The maker forks the session; the pid, or nullopt when no session could be started.
std::optional<pid_t> SessionTable::fork_session(const ConnectionPtr& c, const std::string& header,
                                                int number, int control) {
    const std::string text = std::to_string(number) + "\n" + c->peer + "\n" + header;
    if (!send_message(maker_, 's', text, {c->stream.socket().native_handle(), control})) {
        return std::nullopt;
    }
    for (;;) {
        std::optional<ChannelMessage> answer = receive_message(maker_, maker_answer_ms);
        if (!answer) {
            lose_maker();
            return std::nullopt;
        }
        const auto fields = split_fields(answer->text, 2, ' ');
        const auto said = fields ? whole_number((*fields)[0]) : std::nullopt;
        const auto value = fields ? whole_number((*fields)[1]) : std::nullopt;
        if ((answer->kind == 'p' || answer->kind == 'f') && said == number && value)
            return answer->kind == 'p' ? std::optional<pid_t>(*value) : std::nullopt;
        take_maker_message(*answer);
    }
}

bool SessionTable::hand_over(const ConnectionPtr& c, const Request& request, int number) {
    std::ostringstream header;
    header << request;
    Session& session = sessions_.at(number);
    if (!session.control) return false;  // the session is ending
    return send_message(session.control->native_handle(), 'c', std::move(header).str(),
                        {c->stream.socket().native_handle()});
}

void SessionTable::lose_maker() {
    ::close(maker_);
    maker_ = -1;
    write_log({"session_maker_lost", 0, {}, "sessions can no longer be started"},
              settings_.json_log);
}

void SessionTable::watch_maker() {
    maker_watch_.async_wait(Descriptor::wait_read, [this](boost::system::error_code ec) {
        if (ec || maker_ < 0) return;
        while (maker_ >= 0 && readable_now(maker_)) {
            std::optional<ChannelMessage> message = receive_message(maker_, 1000);
            if (!message) return lose_maker();
            take_maker_message(*message);
        }
        watch_maker();
    });
}

void SessionTable::take_maker_message(const ChannelMessage& message) {
    for (const int fd : message.fds) ::close(fd);
    if (message.kind != 'e') return;
    const auto fields = split_fields(message.text, 2, ' ');
    const auto pid = fields ? whole_number((*fields)[0]) : std::nullopt;
    const auto status = fields ? whole_number((*fields)[1]) : std::nullopt;
    if (pid && status) session_ended(*pid, *status);
}

void SessionTable::watch_control(int number) {
    const auto it = sessions_.find(number);
    if (it == sessions_.end()) return;
    std::shared_ptr<Descriptor> control = it->second.control;
    control->async_wait(Descriptor::wait_read,
                        [this, number, control](boost::system::error_code ec) {
                            const auto found = sessions_.find(number);
                            if (ec || found == sessions_.end() || found->second.control != control)
                                return;
                            read_control(found->second);
                            if (found->second.control) watch_control(number);
                        });
}

// What the session said; its channel's end is closed here, its process's end comes from
// the maker.
void SessionTable::read_control(Session& session) {
    while (session.control && readable_now(session.control->native_handle())) {
        std::optional<ChannelMessage> message =
            receive_message(session.control->native_handle(), 1000);
        if (!message) {
            boost::system::error_code ignored;
            session.control->close(ignored);
            session.control.reset();
            return;
        }
        for (const int fd : message->fds) ::close(fd);
        if (message->kind == 'x') session.said = session_end_named(message->text);
        if (message->kind == 'P') {
            if (message->text == "handed_over") ++counts_.prints_handed_over;
            else ++counts_.prints_failed;
        }
    }
}

void SessionTable::session_ended(pid_t pid, int status) {
    const auto number = numbers_.find(pid);
    if (number == numbers_.end()) return;
    const auto it = sessions_.find(number->second);
    numbers_.erase(number);
    if (it == sessions_.end()) return;
    Session& session = it->second;
    read_control(session);
    const double seconds = seconds_since(session.started);
    SessionEnd how = session.said.value_or(SessionEnd::failed);
    if (WIFSIGNALED(status)) {
        // Killed at the server's stop, or crashed: a session that crashed is reported here.
        how = ending_ ? SessionEnd::server_stopped : SessionEnd::crashed;
        if (how == SessionEnd::crashed)
            write_log({"session_ended", it->first, session.peer,
                       "crashed (signal " + std::to_string(WTERMSIG(status)) + ")", seconds},
                      settings_.json_log);
    }
    counts_.count_end(how, seconds);
    if (session.control) {
        boost::system::error_code ignored;
        session.control->close(ignored);
    }
    sessions_.erase(it);
    counts_.sessions_active = size();
    if (sessions_.empty()) on_empty_();
}

void SessionTable::tell_drain(long long seconds) {
    for (auto& [number, session] : sessions_)
        if (session.control)
            send_message(session.control->native_handle(), 'd', std::to_string(seconds));
}

void SessionTable::end_all() {
    for (const auto& [number, session] : sessions_) ::kill(session.pid, SIGTERM);
    const Instant give_up = Clock::now() + stop_grace;
    const auto wait_for_ends = [this](Instant until) {
        while (!sessions_.empty() && maker_ >= 0 && Clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            std::optional<ChannelMessage> message =
                receive_message(maker_, static_cast<int>(left.count()) + 1);
            if (message) take_maker_message(*message);
            else if (Clock::now() < until) break;  // the maker is gone
        }
    };
    wait_for_ends(give_up);
    for (const auto& [number, session] : sessions_) ::kill(session.pid, SIGKILL);
    wait_for_ends(Clock::now() + std::chrono::seconds(1));
}

}  // namespace kudocard::web
