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

}  // namespace

SessionTable::SessionTable(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
                           MakerProcess maker, TableEvents events)
    : io_(io),
      settings_(settings),
      counts_(counts),
      events_(std::move(events)),
      maker_(io, settings, maker,
             {[this](const MadeSession& session) { made(session); },
              [this](pid_t pid, int status) { process_ended(pid, status); },
              [this] { events_.maker_failed(); }}),
      reaper_(io, [this](pid_t pid, int status) {
          if (maker_.is_maker(pid)) maker_.lost("it ended");
          else process_ended(pid, status);
      }) {}

void ChildReaper::start() {
    child_signal_.async_wait([this](boost::system::error_code ec, int) {
        if (ec) return;
        int status = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) ended_(pid, status);
        start();
    });
}

void SessionTable::start() {
    maker_.start();
    reaper_.start();
}

std::string SessionTable::secret(int number) const {
    const auto it = sessions_.find(number);
    return it == sessions_.end() ? std::string{} : it->second.secret;
}

void SessionTable::process_ended(pid_t pid, int status) {
    const auto number = numbers_.find(pid);
    if (number != numbers_.end()) session_ended(number->second, status);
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
    const int number = made.number;
    session.control = std::make_shared<SessionControl>(
        io_, made.control,
        ControlEvents{[this, number](const ChannelMessage& m) { take_message(number, m); },
                      [this, number] { channel_closed(number); }});
    numbers_[made.pid] = made.number;
    ++counts_.sessions_started;
    counts_.sessions_active = size();
    write_log({"session_started", made.number, session.peer, {}}, settings_.json_log);
    if (counts_.draining) session.control->send('d', std::to_string(settings_.drain_time.count()));
    session.control->start();
}

bool SessionTable::hand_over(const ConnectionPtr& c, const std::string& header, int number) {
    const auto it = sessions_.find(number);
    if (it == sessions_.end() || !it->second.control) return false;  // the session is ending
    return it->second.control->send('c', header, {c->socket().native_handle()});
}

void SessionTable::tell_drain(long long seconds) {
    for (auto& [number, session] : sessions_)
        if (session.control) session.control->send('d', std::to_string(seconds));
}

// What a session says: how it ended, a print's result, a signal sent to it.
void SessionTable::take_message(int number, const ChannelMessage& message) {
    Session& session = sessions_.at(number);
    if (message.kind == 'x') session.said = session_end_named(message.text);
    if (message.kind == 'P') {
        if (message.text == "handed_over") ++counts_.prints_handed_over;
        else ++counts_.prints_failed;
    }
    if (message.kind == 'T' && events_.signalled) {
        const std::string& text = message.text;
        int signal_number = 0;
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), signal_number);
        if (error == std::errc{} && end == text.data() + text.size() && signal_number > 0)
            events_.signalled(signal_number);
    }
}

// A session's channel closed: the session has ended, or is ending. Its status is waited for
// a moment, unless it said how it ended.
void SessionTable::channel_closed(int number) {
    Session& session = sessions_.at(number);
    session.control->close();
    session.control.reset();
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
    if (session.control)
        session.control->read_waiting([&session](const ChannelMessage& message) {
            if (message.kind == 'x') session.said = session_end_named(message.text);
        });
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
    if (session.control) session.control->close();
    numbers_.erase(session.pid);
    sessions_.erase(it);
    counts_.sessions_active = size();
    if (sessions_.empty()) events_.empty();
}

// Each session is told to end ('q'), and sent SIGTERM, which ends it once it has been told.
void SessionTable::end_all() {
    for (auto& [number, session] : sessions_) {
        if (session.control) session.control->send('q', {});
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
