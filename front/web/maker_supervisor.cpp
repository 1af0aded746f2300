#include "front/web/maker_supervisor.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

#include "front/web/server_log.hpp"

namespace kudocard::web {

namespace {

// A maker that has not answered a start, or taken a message, for this long has stalled.
constexpr auto maker_stall = std::chrono::seconds(2);
// How long a maker that cannot be started again is tried for before the server gives up.
constexpr auto maker_retry_time = std::chrono::seconds(1);
// How often the maker is looked at.
constexpr auto watchdog_period = std::chrono::milliseconds(250);

// "A B" as two numbers.
std::optional<std::pair<int, int>> two_numbers(const std::string& text) {
    const auto fields = split_fields(text, 2, ' ');
    const auto a = fields ? whole_number((*fields)[0]) : std::nullopt;
    const auto b = fields ? whole_number((*fields)[1]) : std::nullopt;
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

}  // namespace

MakerSupervisor::Maker::Maker(net::io_context& io, MakerProcess p) : process(p), watch(io) {
    boost::system::error_code ignored;
    watch.assign(::dup(p.channel), ignored);
}

MakerSupervisor::Maker::~Maker() {
    boost::system::error_code ignored;
    watch.close(ignored);
    ::close(process.channel);
}

MakerSupervisor::MakerSupervisor(net::io_context& io, const ServeSettings& settings,
                                 MakerProcess maker, MakerEvents events)
    : io_(io),
      settings_(settings),
      events_(std::move(events)),
      maker_(std::make_unique<Maker>(io, maker)),
      watchdog_(io) {}

MakerSupervisor::~MakerSupervisor() {
    for (Start& s : starts_)
        if (s.control >= 0) ::close(s.control);
}

void MakerSupervisor::start() {
    watch();
    check();
}

void MakerSupervisor::watch() {
    if (!maker_) return;
    Maker* maker = maker_.get();
    maker->watch.async_wait(Descriptor::wait_read, [this, maker](boost::system::error_code ec) {
        if (ec || maker != maker_.get()) return;
        read();
        if (maker == maker_.get()) watch();
    });
}

void MakerSupervisor::read() {
    const bool open = maker_->in.read_some(maker_->process.channel);
    while (maker_) {
        const std::optional<ChannelMessage> message = maker_->in.next();
        if (!message) break;
        const auto numbers = two_numbers(message->text);
        if (!numbers) continue;
        const auto [first, second] = *numbers;
        if (message->kind == 'p') answered(first, second, 0);
        else if (message->kind == 'f') answered(first, std::nullopt, second);
        else if (message->kind == 'e') events_.ended(first, second);
    }
    if (!open && maker_) lost("its channel ended");
}

void MakerSupervisor::flush() {
    if (!maker_) return;
    if (!maker_->out.flush(maker_->process.channel)) return lost("its channel ended");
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
        flush();
    });
}

// The start sent to the maker, with a new channel for its session; false when it cannot be.
bool MakerSupervisor::send(Start& start) {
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
    flush();
    return true;
}

bool MakerSupervisor::ask(const ConnectionPtr& c, const std::string& header,
                          const std::string& secret, StartDone done) {
    if (connection_gone(c->socket().native_handle())) {
        errno = ECONNRESET;
        return false;
    }
    if (starts_.size() >= max_waiting_starts || failed_) {
        errno = EAGAIN;
        return false;
    }
    starts_.push_back({next_number_++, c, header, secret, -1, std::nullopt, std::move(done)});
    if (!send(starts_.back())) {
        const int error = errno;
        starts_.pop_back();
        errno = error;
        return false;
    }
    return true;
}

void MakerSupervisor::answered(int number, std::optional<pid_t> pid, int error) {
    auto it = starts_.begin();
    while (it != starts_.end() && it->number != number) ++it;
    if (it == starts_.end()) return;
    Start start = std::move(*it);
    starts_.erase(it);
    if (!pid) {
        ::close(start.control);
        // A tab that went away had no session to be made; any other failure is told.
        if (error != ECONNRESET)
            write_log({"session_not_started", number, start.c->peer,
                       std::string("cannot fork: ") + std::strerror(error)},
                      settings_.json_log);
        return start.done(error);
    }
    events_.made({number, *pid, start.control, start.c->peer, start.secret});
    start.done(0);
}

void MakerSupervisor::lost(const char* why) {
    if (!maker_) return;
    ::kill(maker_->process.pid, SIGKILL);
    write_log({"session_maker_lost", 0, {}, why}, settings_.json_log);
    maker_.reset();
    if (!ending_) replace();
}

void MakerSupervisor::replace() {
    const MakerProcess made = restart_session_maker();
    if (made.pid < 0) {
        const int error = errno;
        write_log({"session_maker_not_started", 0, {}, std::strerror(error)}, settings_.json_log);
        return;  // tried again by the watchdog
    }
    maker_ = std::make_unique<Maker>(io_, made);
    write_log({"session_maker_started", 0, {}, {}}, settings_.json_log);
    watch();
    for (auto it = starts_.begin(); it != starts_.end();) {
        if (send(*it)) {
            ++it;
            continue;
        }
        Start failed = std::move(*it);
        it = starts_.erase(it);
        failed.done(errno);
    }
}

void MakerSupervisor::give_up() {
    failed_ = true;
    std::deque<Start> waiting = std::move(starts_);
    starts_.clear();
    for (Start& start : waiting) {
        if (start.control >= 0) ::close(start.control);
        start.done(EAGAIN);
    }
    events_.failed();
}

void MakerSupervisor::check() {
    const Instant now = Clock::now();
    if (maker_) {
        missing_since_.reset();
        const bool answer_late =
            !starts_.empty() && starts_.front().asked && now - *starts_.front().asked > maker_stall;
        const bool channel_stuck = maker_->stuck_since && now - *maker_->stuck_since > maker_stall;
        if (answer_late || channel_stuck) lost("it stopped answering");
    } else if (!ending_ && !failed_) {
        if (!missing_since_) missing_since_ = now;
        replace();
        if (!maker_ && now - *missing_since_ > maker_retry_time) return give_up();
    }
    watchdog_.expires_after(watchdog_period);
    watchdog_.async_wait([this](boost::system::error_code ec) {
        if (!ec) check();
    });
}

}  // namespace kudocard::web
