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
// A maker that has not answered a start, or taken a message, for this long has stalled.
constexpr auto maker_stall = std::chrono::seconds(2);
// How long a maker that cannot be started again is tried for before the server gives up.
constexpr auto maker_retry_time = std::chrono::seconds(1);
// How often the maker is looked at.
constexpr auto watchdog_period = std::chrono::milliseconds(250);
// A session whose channel closed without saying how it ended: how long its process's status
// is waited for.
constexpr auto status_wait = std::chrono::seconds(1);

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

// "A B" as two numbers.
std::optional<std::pair<int, int>> two_numbers(const std::string& text) {
    const auto fields = split_fields(text, 2, ' ');
    const auto a = fields ? whole_number((*fields)[0]) : std::nullopt;
    const auto b = fields ? whole_number((*fields)[1]) : std::nullopt;
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

}  // namespace

SessionTable::Maker::Maker(net::io_context& io, MakerProcess p) : process(p), watch(io) {
    boost::system::error_code ignored;
    watch.assign(::dup(p.channel), ignored);
}

SessionTable::Maker::~Maker() {
    boost::system::error_code ignored;
    watch.close(ignored);
    ::close(process.channel);
}

SessionTable::SessionTable(net::io_context& io, const ServeSettings& settings, ServerCounts& counts,
                           MakerProcess maker, TableEvents events)
    : io_(io),
      settings_(settings),
      counts_(counts),
      events_(std::move(events)),
      maker_(std::make_unique<Maker>(io, maker)),
      child_signal_(io, SIGCHLD),
      watchdog_(io) {}

SessionTable::~SessionTable() {
    for (Start& s : starts_)
        if (s.control >= 0) ::close(s.control);
}

void SessionTable::start() {
    watch_maker();
    watch_children();
    check_maker();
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
        if (maker_ && pid == maker_->process.pid) {
            maker_lost("it ended");
            continue;
        }
        const auto number = numbers_.find(pid);
        if (number != numbers_.end()) session_ended(number->second, status);
    }
}

void SessionTable::watch_maker() {
    if (!maker_) return;
    Maker* maker = maker_.get();
    maker->watch.async_wait(Descriptor::wait_read, [this, maker](boost::system::error_code ec) {
        if (ec || maker != maker_.get()) return;
        read_maker();
        if (maker == maker_.get()) watch_maker();
    });
}

void SessionTable::read_maker() {
    const bool open = maker_->in.read_some(maker_->process.channel);
    while (maker_) {
        const std::optional<ChannelMessage> message = maker_->in.next();
        if (!message) break;
        const auto numbers = two_numbers(message->text);
        if (!numbers) continue;
        const auto [first, second] = *numbers;
        if (message->kind == 'p') started(first, second, 0);
        else if (message->kind == 'f') started(first, std::nullopt, second);
        else if (message->kind == 'e' && numbers_.count(first))
            session_ended(numbers_.at(first), second);
    }
    if (!open && maker_) maker_lost("its channel ended");
}

void SessionTable::flush_maker() {
    if (!maker_) return;
    if (!maker_->out.flush(maker_->process.channel)) return maker_lost("its channel ended");
    if (maker_->out.empty()) {
        maker_->stuck_since.reset();
        return;
    }
    if (!maker_->stuck_since) maker_->stuck_since = Clock::now();
    if (maker_->writing) return;
    maker_->writing = true;
    Maker* maker = maker_.get();
    maker->watch.async_wait(Descriptor::wait_write, [this, maker](boost::system::error_code ec) {
        if (ec || maker != maker_.get()) return;
        maker->writing = false;
        flush_maker();
    });
}

// The maker asked to start a session; false when the start cannot be asked.
bool SessionTable::ask_maker(Start& start) {
    if (start.control >= 0) ::close(start.control);
    start.control = -1;
    start.asked.reset();
    if (!maker_) return true;  // asked once a new maker is there
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, control) != 0)
        return false;
    const std::string text = std::to_string(start.number) + "\n" + start.c->peer + "\n" +
                             start.secret + "\n" + start.header;
    const bool queued =
        maker_->out.queue('s', text, {start.c->socket().native_handle(), control[1]});
    ::close(control[1]);
    if (!queued) {
        ::close(control[0]);
        return false;
    }
    start.control = control[0];
    start.asked = Clock::now();
    flush_maker();
    return true;
}

bool SessionTable::open(const ConnectionPtr& c, const std::string& header,
                        const std::string& secret, StartDone done) {
    if (connection_gone(c->socket().native_handle())) {
        errno = ECONNRESET;
        return false;
    }
    if (starts_.size() >= max_waiting_starts || maker_failed_) {
        errno = EAGAIN;
        return false;
    }
    starts_.push_back({next_number_++, c, header, secret, -1, std::nullopt, std::move(done)});
    if (!ask_maker(starts_.back())) {
        const int error = errno;
        if (starts_.back().control >= 0) ::close(starts_.back().control);
        starts_.pop_back();
        errno = error;
        return false;
    }
    return true;
}

void SessionTable::started(int number, std::optional<pid_t> pid, int error) {
    auto it = starts_.begin();
    while (it != starts_.end() && it->number != number) ++it;
    if (it == starts_.end()) return;
    Start start = std::move(*it);
    starts_.erase(it);
    if (!pid && error == ECONNRESET) {
        ::close(start.control);
        return start.done(error);  // the tab went away: no session was to be made
    }
    if (!pid) {
        ::close(start.control);
        write_log({"session_not_started", number, start.c->peer,
                   std::string("cannot fork: ") + std::strerror(error)},
                  settings_.json_log);
        return start.done(error);
    }
    Session& session = sessions_[number];
    session.pid = *pid;
    session.peer = start.c->peer;
    session.secret = start.secret;
    session.started = Clock::now();
    session.control = std::make_shared<Descriptor>(io_, start.control);
    numbers_[*pid] = number;
    ++counts_.sessions_started;
    counts_.sessions_active = size();
    write_log({"session_started", number, session.peer, {}}, settings_.json_log);
    if (counts_.draining && session.out.queue('d', std::to_string(settings_.drain_time.count())))
        watch_control(number, true);
    watch_control(number, false);
    start.done(0);
}

// The maker is gone, or stalled: killed, and another started in its place.
void SessionTable::maker_lost(const char* why) {
    if (!maker_) return;
    ::kill(maker_->process.pid, SIGKILL);
    write_log({"session_maker_lost", 0, {}, why}, settings_.json_log);
    maker_.reset();
    if (!ending_) replace_maker();
}

void SessionTable::replace_maker() {
    const MakerProcess made = restart_session_maker();
    if (made.pid < 0) {
        const int error = errno;
        write_log({"session_maker_not_started", 0, {}, std::strerror(error)}, settings_.json_log);
        return;  // tried again by the watchdog
    }
    maker_ = std::make_unique<Maker>(io_, made);
    write_log({"session_maker_started", 0, {}, {}}, settings_.json_log);
    watch_maker();
    for (Start& start : starts_)
        if (!ask_maker(start)) start.asked.reset();
}

void SessionTable::check_maker() {
    const Instant now = Clock::now();
    if (maker_) {
        maker_missing_since_.reset();
        const bool answer_late =
            !starts_.empty() && starts_.front().asked && now - *starts_.front().asked > maker_stall;
        const bool channel_stuck = maker_->stuck_since && now - *maker_->stuck_since > maker_stall;
        if (answer_late || channel_stuck) maker_lost("it stopped answering");
    } else if (!ending_ && !maker_failed_) {
        if (!maker_missing_since_) maker_missing_since_ = now;
        replace_maker();
        if (!maker_ && now - *maker_missing_since_ > maker_retry_time) {
            maker_failed_ = true;
            for (Start& start : starts_) {
                if (start.control >= 0) ::close(start.control);
                start.control = -1;
            }
            std::deque<Start> failed = std::move(starts_);
            starts_.clear();
            for (Start& start : failed) start.done(EAGAIN);
            events_.maker_failed();
            return;
        }
    }
    watchdog_.expires_after(watchdog_period);
    watchdog_.async_wait([this](boost::system::error_code ec) {
        if (!ec) check_maker();
    });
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

void SessionTable::end_all() {
    for (const auto& [number, session] : sessions_) ::kill(session.pid, SIGTERM);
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
