// The hand-over on a thread of its own, its stop and its bound, in the program and in the
// modules alike.
#include "print/hand_over.hpp"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include "print/notice.hpp"

namespace kudocard {

// Runs a hand-over's work on a worker thread while the console's side polls it, bounds it and
// collects one result. Both sides share a HandOver, owned jointly so that it outlives whichever
// side ends first. The work's return value goes into the Outcome, where poll() finds it; in the
// other direction a stop is recorded once, then reaches the worker through a flag, the watched
// socket and the wake pipe. The bound has no timer of its own: it is tested only when the job is
// polled.
WakePipe::WakePipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

WakePipe::~WakePipe() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

// With no pipe there is nothing to write to. A failed write is ignored: were the pipe full, the
// bytes in it would already keep its read end readable.
void WakePipe::wake() const {
    if (fds_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fds_[1], &byte, 1);
    }
}

// The clock starts here, before the worker has done anything, so a worker that never reports
// progress runs into the bound too.
ProgressBound::ProgressBound(Clock::duration bound)
    : bound_(bound), last_progress_(Clock::now().time_since_epoch().count()) {}

void ProgressBound::progressed() { last_progress_ = Clock::now().time_since_epoch().count(); }

bool ProgressBound::passed() const {
    const Clock::time_point last{Clock::duration{last_progress_.load()}};
    return Clock::now() - last >= bound_;
}

void Outcome::finish(PrintResult result) {
    {
        const std::lock_guard lock(mutex_);
        // The first result stays. A worker that ends after poll() has given up on it cannot
        // replace the stop's notice.
        if (!result_) result_ = std::move(result);
    }
    finished_.notify_all();
}

std::optional<PrintResult> Outcome::result() const {
    const std::lock_guard lock(mutex_);
    return result_;
}

bool Outcome::wait(Clock::duration time) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a result set earlier returns at once; false
    // means the time ran out.
    return finished_.wait_for(lock, time, [&] { return result_.has_value(); });
}

void Outcome::unless_finished(const std::function<void()>& stop) {
    const std::lock_guard lock(mutex_);
    // finish() waits while stop runs, so the worker cannot end half-way through one. stop must not
    // call back into this Outcome: the mutex is not recursive.
    if (!result_) stop();
}

void HandOver::watch_socket(int fd) {
    const std::lock_guard lock(mutex_);
    socket_ = fd;
    // A stop that came before the socket was registered found none to shut down, so it is done
    // here.
    if (stop_ != Stop::none && fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

namespace {

std::uint64_t socket_bytes_received(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // The zeroed struct keeps the count at 0 when the kernel fills in less of it.
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_bytes_received;
}

}  // namespace

std::uint64_t HandOver::bytes_received() const {
    const std::lock_guard lock(mutex_);
    if (stop_ != Stop::none) return bytes_at_stop_;
    return socket_bytes_received(socket_);
}

void HandOver::unwatch_socket() {
    const std::lock_guard lock(mutex_);
    // Belongs before the socket is closed; otherwise a later stop could shut down another socket
    // that was given the same number.
    socket_ = -1;
}

void HandOver::set_stop_notices(std::string stalled, std::string cancelled) {
    const std::lock_guard lock(mutex_);
    stalled_notice_ = std::move(stalled);
    cancelled_notice_ = std::move(cancelled);
}

PrintResult HandOver::stopped_result() const {
    const std::lock_guard lock(mutex_);
    const std::string& notice = stop_ == Stop::stalled ? stalled_notice_ : cancelled_notice_;
    // The cause is the notice without its start (its place may stay shortened).
    std::string cause = notice.starts_with(notice_start) ? notice.substr(notice_start.size()) : "";
    return {false, notice, std::move(cause)};
}

void HandOver::request_stop(Stop why) {
    const std::lock_guard lock(mutex_);
    // The first reason stands: cancelling a stalled job leaves it stalled and does not restart its
    // grace time.
    if (stop_ != Stop::none) return;
    outcome_.unless_finished([&] {
        // Set before the shutdown and the wake, so a worker woken by either finds the reason
        // already there.
        stop_ = why;
        stop_asked_at_ = Clock::now();
        connect_cancel_ = 1;
        // Counted before the shutdown: the FIN the peer answers it with counts as a byte.
        bytes_at_stop_ = socket_bytes_received(socket_);
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
        wake_.wake();
    });
}

void HandOver::check_bound() {
    if (progress_.passed()) request_stop(Stop::stalled);
}

Clock::time_point HandOver::stop_asked_at() const {
    const std::lock_guard lock(mutex_);
    return stop_asked_at_;
}

namespace {

// How long a worker has to end once it has been asked to stop.
constexpr auto stop_grace = std::chrono::milliseconds(500);

class ThreadedPrintJob final : public PrintJob {
public:
    ThreadedPrintJob(std::string progress_line, std::function<PrintResult(HandOver&)> work)
        : progress_line_(std::move(progress_line)),
          hand_(std::make_shared<HandOver>(print_bound())) {
        // The worker captures the shared hand-over and not this, since it may outlive the job.
        worker_ = thread_without_signals([hand = hand_, work = std::move(work)] {
            PrintResult result;
            // An exception leaving a thread's function would end the whole program.
            try {
                result = work(*hand);
            } catch (const std::exception& error) {
                result = {false,
                          make_notice("", "", std::string("internal error: ") + error.what())};
            }
            hand->outcome().finish(std::move(result));
        });
    }

    // May block for up to the grace time, 500 ms, while the worker reacts to the stop.
    ~ThreadedPrintJob() override {
        if (!worker_.joinable()) return;
        hand_->request_stop(HandOver::Stop::cancelled);
        if (hand_->outcome().wait(stop_grace)) worker_.join();
        else worker_.detach();  // it holds its own share of the hand-over
    }

    std::optional<PrintResult> poll() override {
        if (std::optional<PrintResult> result = hand_->outcome().result()) {
            if (worker_.joinable()) worker_.join();
            return result;
        }
        if (hand_->stop() == HandOver::Stop::none) {
            // Even when this asks for a stop, the poll returns nothing yet. With a stop at 30.0 s,
            // a poll at 30.3 s still returns nothing, and one at 30.5 s ends the job.
            hand_->check_bound();
            return std::nullopt;
        }
        if (Clock::now() - hand_->stop_asked_at() < stop_grace) return std::nullopt;
        // The worker is stuck where a stop cannot reach it (a name lookup, say): the stop's
        // notice is the outcome, and the worker ends on its own.
        worker_.detach();
        hand_->outcome().finish(hand_->stopped_result());
        // Read back rather than returned directly: the worker may have finished just before, and
        // then its own result counts.
        return hand_->outcome().result();
    }

    void cancel() override { hand_->request_stop(HandOver::Stop::cancelled); }

    std::string progress_line() const override { return progress_line_; }

private:
    std::string progress_line_;
    std::shared_ptr<HandOver> hand_;
    std::thread worker_;
};

}  // namespace

std::thread thread_without_signals(std::function<void()> work) {
    sigset_t all, previous;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so blocking first leaves no moment in which the
    // worker could take a signal.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread;
    try {
        thread = std::thread(std::move(work));
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

std::unique_ptr<PrintJob> start_print_job(std::string progress_line,
                                          std::function<PrintResult(HandOver&)> work) {
    return std::make_unique<ThreadedPrintJob>(std::move(progress_line), std::move(work));
}

Clock::duration print_bound() {
    constexpr Clock::duration full = std::chrono::seconds(30);
    const char* setting = std::getenv("KUDOCARD_TEST_PRINT_BOUND");
    if (setting == nullptr || *setting == '\0') return full;
    char* end = nullptr;
    const double seconds = std::strtod(setting, &end);
    // Text after the number, zero, negatives and NaN give the full bound: "5" means 5 s, "45" is
    // cut to 30 s, "5s" gives 30 s.
    if (end == setting || *end != '\0' || !(seconds > 0)) return full;
    return std::min(
        full, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace kudocard
