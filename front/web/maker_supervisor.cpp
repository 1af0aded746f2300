/*
 * Keeps a separate process supplied with requests for sessions, and replaces that process when it
 * fails. A request goes through ask and send into the channel, and its answer comes back through
 * the channel's read to take and answered, which calls the request's done. A failed channel, or a
 * stall seen by the periodic check, leads to lost, which kills the process, and to replace, which
 * sends the waiting requests again. All of these share starts_, kept oldest first. start must be
 * called once after construction, as it begins both the reading and the checks.
 */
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

MakerChannel::MakerChannel(net::io_context& io, MakerProcess process, std::size_t max_messages,
                           std::function<void(const ChannelMessage&)> message,
                           std::function<void(const char* why)> ended)
    : process_(process),
      watch_(io),
      out_(max_messages),
      message_(std::move(message)),
      ended_(std::move(ended)) {
    boost::system::error_code ignored;
    // Asio owns and closes this duplicate, while reads and writes use process_.channel; close
    // therefore has to close both.
    watch_.assign(::dup(process.channel), ignored);
}

void MakerChannel::close() {
    // The destructor calls close again after lost has; a second ::close could hit a descriptor
    // number already used for something else.
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    watch_.close(ignored);
    ::close(process_.channel);
}

void MakerChannel::watch() {
    // The wait holds a reference to the channel, so its handler can still run after the supervisor
    // has dropped it. One wait reports once, so it is set again after each read.
    watch_.async_wait(Descriptor::wait_read,
                      [self = shared_from_this()](boost::system::error_code ec) {
                          if (ec || self->closed_) return;
                          self->read();
                          if (!self->closed_) self->watch();
                      });
}

void MakerChannel::read() {
    const bool open = in_.read_some(process_.channel);
    // Messages that arrived before the channel's end are handed on before the end is told. closed_
    // is tested each time because message_ may lead to close.
    while (!closed_) {
        const std::optional<ChannelMessage> message = in_.next();
        if (!message) break;
        message_(*message);
    }
    if (!open && !closed_) ended_("its channel ended");
}

void MakerChannel::flush() {
    if (closed_) return;
    // ended_ leads to lost, which closes this channel, so nothing is done here after it.
    if (!out_.flush(process_.channel)) return ended_("its channel ended");
    if (out_.empty()) {
        stuck_since_.reset();
        return;
    }
    // Set at the first leftover and cleared only once the queue is empty; a partial send does not
    // restart the stall time.
    if (!stuck_since_) stuck_since_ = Clock::now();
    // One wait for writing is enough: its handler flushes whatever has been queued by then.
    if (writing_) return;
    writing_ = true;
    watch_.async_wait(Descriptor::wait_write,
                      [self = shared_from_this()](boost::system::error_code ec) {
                          if (ec || self->closed_) return;
                          self->writing_ = false;
                          self->flush();
                      });
}

MakerSupervisor::MakerSupervisor(net::io_context& io, const ServeSettings& settings,
                                 MakerProcess maker, MakerEvents events)
    : io_(io),
      settings_(settings),
      events_(std::move(events)),
      maker_(make_channel(maker)),
      watchdog_(io) {}

std::shared_ptr<MakerChannel> MakerSupervisor::make_channel(MakerProcess process) {
    // The queue takes 32 + 8 = 40 messages, so a full starts_ can be sent to a new maker at once.
    return std::make_shared<MakerChannel>(
        io_, process, max_waiting_starts + 8,
        [this](const ChannelMessage& message) { take(message); },
        [this](const char* why) { lost(why); });
}

void MakerSupervisor::start() {
    maker_->start();
    check();
}

void MakerSupervisor::take(const ChannelMessage& message) {
    // The numbers depend on the kind: start and pid for 'p', start and errno for 'f', pid and wait
    // status for 'e'. For example, 'p' with "7 4120" says that start 7 became process 4120.
    const auto numbers = two_numbers(message.text);
    if (!numbers) return;
    const auto [first, second] = *numbers;
    if (message.kind == 'p') answered(first, second, 0);
    else if (message.kind == 'f') answered(first, std::nullopt, second);
    else if (message.kind == 'e') events_.ended(first, second);
}

// The start sent to the maker, with a new channel for its session; false when it cannot be.
bool MakerSupervisor::send(Start& start) {
    // A start may be sent a second time, to a new maker; the channel end and the time from the
    // earlier one no longer count.
    start.control.reset();
    start.asked.reset();
    if (!maker_) return true;  // asked once a new maker is there
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, control) != 0)
        return false;
    // The header goes last because it has line feeds of its own, which would be taken for the ends
    // of fields.
    const std::string text = std::to_string(start.number) + "\n" + start.c->peer + "\n" +
                             start.secret + "\n" + start.header;
    // queue duplicates both descriptors, so the session's end is closed here whether or not the
    // message was queued.
    const bool queued = maker_->queue('s', text, {start.c->socket().native_handle(), control[1]});
    ::close(control[1]);
    if (!queued) {
        ::close(control[0]);
        return false;
    }
    start.control.reset(control[0]);
    start.asked = Clock::now();
    // A channel that fails here is lost, the maker replaced, and the start asked again.
    const std::shared_ptr<MakerChannel> maker = maker_;
    // The local pointer keeps the channel alive through flush, since lost may reset maker_
    // meanwhile.
    maker->flush();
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
    // Added before it is sent, so that if the maker is lost during the send, replace finds this
    // start among those to ask again.
    starts_.push_back(
        {next_number_++, c, header, secret, ChannelEnd{}, std::nullopt, std::move(done)});
    if (!send(starts_.back())) {
        // Destroying the start may change errno, which the caller reads.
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
    // An answer to a start that no longer waits is dropped.
    if (it == starts_.end()) return;
    // Taken out of starts_ before done is called, so that the callback may ask for another session
    // without disturbing this one.
    Start start = std::move(*it);
    starts_.erase(it);
    if (!pid) {
        start.control.reset();
        // A tab that went away had no session to be made; any other failure is told.
        if (error != ECONNRESET)
            write_log({"session_not_started", number, start.c->peer,
                       std::string("cannot fork: ") + std::strerror(error)},
                      settings_.json_log);
        return start.done(error);
    }
    // release gives the descriptor up to the receiver of made, which must close it.
    events_.made({number, *pid, start.control.release(), start.c->peer, start.secret});
    start.done(0);
}

void MakerSupervisor::lost(const char* why) {
    // One maker's end can be reported more than once; with no maker left, a further report does
    // nothing.
    if (!maker_) return;
    ::kill(maker_->pid(), SIGKILL);
    write_log({"session_maker_lost", 0, {}, why}, settings_.json_log);
    // Waits still pending hold references to the channel, so resetting maker_ alone would not be
    // sure to close it.
    maker_->close();
    maker_.reset();
    if (!ending_) replace();
}

void MakerSupervisor::replace() {
    const MakerProcess made = restart_session_maker();
    if (made.pid < 0) {
        // Saved first, as writing the log may change errno.
        const int error = errno;
        write_log({"session_maker_not_started", 0, {}, std::strerror(error)}, settings_.json_log);
        return;  // tried again by the watchdog
    }
    maker_ = make_channel(made);
    write_log({"session_maker_started", 0, {}, {}}, settings_.json_log);
    maker_->start();
    // Sent again in the same order, so the front of starts_ stays the one asked longest ago.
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
    // Set before the callbacks, so that an ask made from one of them is refused.
    failed_ = true;
    // The callbacks run over a moved list, which nothing they do to starts_ can change.
    std::deque<Start> waiting = std::move(starts_);
    starts_.clear();
    for (Start& start : waiting) {
        start.control.reset();
        start.done(EAGAIN);
    }
    events_.failed();
}

void MakerSupervisor::check() {
    const Instant now = Clock::now();
    if (maker_) {
        missing_since_.reset();
        // Looking at the front is enough, as it was asked first. One asked at 0 s counts as late
        // at the first check after 2 s, so by about 2.25 s.
        const bool answer_late =
            !starts_.empty() && starts_.front().asked && now - *starts_.front().asked > maker_stall;
        const std::optional<Instant> stuck = maker_->stuck_since();
        const bool channel_stuck = stuck && now - *stuck > maker_stall;
        if (answer_late || channel_stuck) lost("it stopped answering");
    } else if (!ending_ && !failed_) {
        // Counted from the first check that finds no maker. A new one is tried for about every 250
        // ms, until a try fails more than 1 s after that check.
        if (!missing_since_) missing_since_ = now;
        replace();
        // Returning without setting the timer again ends the checks for good.
        if (!maker_ && now - *missing_since_ > maker_retry_time) return give_up();
    }
    watchdog_.expires_after(watchdog_period);
    watchdog_.async_wait([this](boost::system::error_code ec) {
        if (!ec) check();
    });
}

}  // namespace kudocard::web
