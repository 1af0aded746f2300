#include "front/web/session_table.hpp"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

#include "front/web/server_log.hpp"

namespace kudocard::web {

namespace {

// How long the server gives its sessions to end at its stop before it kills them.
constexpr auto stop_grace = std::chrono::seconds(3);
// A session whose channel closed without saying how it ended: how long its process's status
// is waited for.
constexpr auto status_wait = std::chrono::seconds(1);

double seconds_since(Instant start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

SessionTable::SessionTable(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
                           MakerProcess maker, TableEvents events)
    : io_(io),
      settings_(settings),
      counts_(counts),
      events_(std::move(events)),
      maker_(io, settings, maker, maker_events()),
      child_signal_(io, SIGCHLD) {}

MakerEvents SessionTable::maker_events() {
    MakerEvents events;
    events.made = [this](const MadeSession& session) { made(session); };
    events.ended = [this](pid_t pid, int status) {
        const auto number = numbers_.find(pid);
        if (number != numbers_.end()) session_ended(number->second, status);
    };
    events.failed = [this] { events_.maker_failed(); };
    return events;
}

void SessionTable::start() {
    maker_.start();
    watch_children();
}

std::string SessionTable::secret(int number) const {
    const auto it = sessions_.find(number);
    return it == sessions_.end() ? std::string{} : it->second.secret;
}

// The server is the reaper of sessions whose maker is gone (it is their subreaper).
void SessionTable::watch_children() {
    child_signal_.async_wait([this](boost::system::error_code ec, int) {
        if (ec) return;
        reap();
        watch_children();
    });
}

void SessionTable::reap() {
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
        if (maker_.is_maker(pid)) {
            maker_.lost("it ended");
            continue;
        }
        const auto number = numbers_.find(pid);
        if (number != numbers_.end()) session_ended(number->second, status);
    }
}

bool SessionTable::open(const ConnectionPtr& c, const std::string& header,
                        const std::string& secret, StartDone done) {
    return maker_.ask(c, header, secret, std::move(done));
}

// The maker made a session: it joins the table, its channel watched.
void SessionTable::made(const MadeSession& made) {
    Session& session = sessions_[made.number];
    session.pid = made.pid;
    session.peer = made.peer;
    session.secret = made.secret;
    session.started = Clock::now();
    session.control = std::make_shared<Descriptor>(io_, made.control);
    numbers_[made.pid] = made.number;
    ++counts_.sessions_started;
    counts_.sessions_active = size();
    write_log({"session_started", made.number, session.peer, {}}, settings_.json_log);
    if (counts_.draining && session.out.queue('d', std::to_string(settings_.drain_time.count())))
        watch_control(made.number, true);
    watch_control(made.number, false);
}

bool SessionTable::hand_over(const ConnectionPtr& c, const std::string& header, int number) {
    const auto it = sessions_.find(number);
    if (it == sessions_.end() || !it->second.control) return false;  // the session is ending
    if (!it->second.out.queue('c', header, {c->socket().native_handle()})) return false;
    watch_control(number, true);
    return true;
}

void SessionTable::tell_drain(long long seconds) {
    for (auto& [number, session] : sessions_)
        if (session.control && session.out.queue('d', std::to_string(seconds)))
            watch_control(number, true);
}

// A session's channel: what it says is read as it comes, what goes to it as the channel takes
// it, and neither waits.
void SessionTable::watch_control(int number, bool for_write) {
    const auto it = sessions_.find(number);
    if (it == sessions_.end() || !it->second.control) return;
    Session& session = it->second;
    std::shared_ptr<Descriptor> control = session.control;
    if (for_write) {
        if (session.writing) return;
        if (!session.out.flush(control->native_handle())) {
            session.out.clear();  // its end is gone: the read says so
            return;
        }
        if (session.out.empty()) return;
        session.writing = true;
    }
    control->async_wait(for_write ? Descriptor::wait_write : Descriptor::wait_read,
                        [this, number, control, for_write](boost::system::error_code ec) {
                            const auto found = sessions_.find(number);
                            if (ec || found == sessions_.end() || found->second.control != control)
                                return;
                            if (!for_write) return read_control(number);
                            found->second.writing = false;
                            watch_control(number, true);
                        });
}

void SessionTable::read_control(int number) {
    Session& session = sessions_.at(number);
    const bool open = session.in.read_some(session.control->native_handle());
    while (const std::optional<ChannelMessage> message = session.in.next()) {
        if (message->kind == 'x') session.said = session_end_named(message->text);
        if (message->kind == 'P') {
            if (message->text == "handed_over") ++counts_.prints_handed_over;
            else ++counts_.prints_failed;
        }
        if (message->kind == 'T' && events_.signalled) {
            const std::string& text = message->text;
            int signal_number = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), signal_number);
            if (error == std::errc{} && end == text.data() + text.size() && signal_number > 0)
                events_.signalled(signal_number);
        }
    }
    if (open) return watch_control(number, false);
    channel_closed(number);
}

// A session's channel closed: the session has ended, or is ending. Its status is waited for
// a moment, unless it said how it ended.
void SessionTable::channel_closed(int number) {
    Session& session = sessions_.at(number);
    boost::system::error_code ignored;
    session.control->close(ignored);
    session.control.reset();
    session.out.clear();
    if (session.said) return session_ended(number, std::nullopt);
    session.status_timer = std::make_shared<net::steady_timer>(io_, status_wait);
    session.status_timer->async_wait(
        [this, number, timer = session.status_timer](boost::system::error_code ec) {
            const auto found = sessions_.find(number);
            if (!ec && found != sessions_.end() && found->second.status_timer == timer)
                session_ended(number, std::nullopt);
        });
}

// The session's end, from its channel or its process's status, whichever comes first.
void SessionTable::session_ended(int number, std::optional<int> status) {
    const auto it = sessions_.find(number);
    if (it == sessions_.end()) return;
    Session& session = it->second;
    if (session.control) {
        session.in.read_some(session.control->native_handle());
        while (const std::optional<ChannelMessage> message = session.in.next())
            if (message->kind == 'x') session.said = session_end_named(message->text);
    }
    const double seconds = seconds_since(session.started);
    SessionEnd how = session.said.value_or(SessionEnd::failed);
    std::string reason;
    if (status && WIFSIGNALED(*status)) {
        // Killed at the server's stop, or crashed: a session that crashed is reported here.
        how = ending_ ? SessionEnd::server_stopped : SessionEnd::crashed;
        reason = (how == SessionEnd::crashed ? "crashed (signal " : "stopped (signal ") +
                 std::to_string(WTERMSIG(*status)) + ")";
    } else if (!session.said) {
        reason = status ? "ended before it began (exit status " +
                              std::to_string(WEXITSTATUS(*status)) + ")"
                        : "its channel closed without a word";
    }
    // A session that said how it ended logged its own end.
    if (!session.said || how == SessionEnd::crashed)
        write_log({"session_ended", number, session.peer, reason, seconds}, settings_.json_log);
    counts_.count_end(how, seconds);
    if (session.control) {
        boost::system::error_code ignored;
        session.control->close(ignored);
    }
    numbers_.erase(session.pid);
    sessions_.erase(it);
    counts_.sessions_active = size();
    if (sessions_.empty()) events_.empty();
}

// Each session is told to end ('q'), and sent SIGTERM, which ends it once it has been told.
void SessionTable::end_all() {
    for (auto& [number, session] : sessions_) {
        if (session.control && session.out.queue('q', {})) watch_control(number, true);
        ::kill(session.pid, SIGTERM);
    }
    const auto wait_for_ends = [this](Instant until) {
        while (!sessions_.empty() && Clock::now() < until) {
            if (io_.stopped()) io_.restart();
            io_.run_one_until(until);
        }
    };
    wait_for_ends(Clock::now() + stop_grace);
    for (const auto& [number, session] : sessions_) ::kill(session.pid, SIGKILL);
    wait_for_ends(Clock::now() + std::chrono::seconds(1));
}

}  // namespace kudocard::web
