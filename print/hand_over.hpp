// The hand-over: a copy goes to its destination on a thread of its own while the console
// keeps taking keys, under a bound on the time without progress; the pages it sends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console/device.hpp"

namespace kudocard {

// A thread that starts with every signal blocked, so the ending signals reach the program's
// own thread (and a write to a closed pipe comes back as EPIPE); the caller's mask stays.
std::thread thread_without_signals(std::function<void()> work);

// The pipe a stop writes a byte to, for the worker's poll() to wake on.
class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    int read_end() const { return fds_[0]; }
    void wake() const;

private:
    int fds_[2] = {-1, -1};
};

// The time since the worker's last progress against the bound; both threads, no lock.
class ProgressBound {
public:
    explicit ProgressBound(Clock::duration bound);
    void progressed();
    bool passed() const;

private:
    const Clock::duration bound_;
    std::atomic<Clock::rep> last_progress_;
};

// The hand-over's outcome, set once: by the worker, or by the console's side for a worker a
// stop cannot reach; waited for.
class Outcome {
public:
    void finish(PrintResult result);
    std::optional<PrintResult> result() const;
    bool wait(Clock::duration time) const;
    // Runs stop under the outcome's lock unless there is an outcome already, so that no stop
    // reaches a worker that has finished.
    void unless_finished(const std::function<void()>& stop);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    std::optional<PrintResult> result_;
};

// What the thread that hands a copy over shares with the console's thread.
//
// The worker reports progress (bytes taken, an answer received) and says before each step
// what a stop would mean there. The console's side asks for a stop: the user cancelled, or
// the bound passed without progress. A stop wakes the worker wherever it waits: its poll()
// watches wake_fd(), a socket it watches is shut down, and a connect in progress is
// abandoned through connect_cancel().
//
// One lock orders the stop, the watched socket's shutdown and the byte count at the stop;
// the outcome's lock is taken inside it (request_stop), never the other way round.
class HandOver {
public:
    enum class Stop : std::uint8_t { none, cancelled, stalled };

    explicit HandOver(Clock::duration bound) : progress_(bound) {}

    // The worker's side.
    void progressed() { progress_.progressed(); }
    Stop stop() const { return stop_.load(); }
    int wake_fd() const { return wake_.read_end(); }
    int* connect_cancel() { return &connect_cancel_; }
    void watch_socket(int fd);
    void unwatch_socket();
    // Bytes received on the watched TCP socket so far; 0 where the kernel does not count.
    // Once stopped, the count at the moment of the stop: the peer's answer to the stop's
    // shutdown, its FIN, counts as a byte received and is no byte the peer sent of itself.
    std::uint64_t bytes_received() const;
    // What the notice says if the hand-over is stopped from now on.
    void set_stop_notices(std::string stalled, std::string cancelled);
    PrintResult stopped_result() const;

    // The console's side.
    void request_stop(Stop why);
    // A stop when the bound has passed since the last progress.
    void check_bound();
    Clock::time_point stop_asked_at() const;

    // Both: the outcome, once the worker has one.
    Outcome& outcome() { return outcome_; }

private:
    ProgressBound progress_;
    std::atomic<Stop> stop_{Stop::none};
    WakePipe wake_;
    int connect_cancel_ = 0;

    mutable std::mutex mutex_;
    int socket_ = -1;
    std::uint64_t bytes_at_stop_ = 0;
    Clock::time_point stop_asked_at_{};
    std::string stalled_notice_, cancelled_notice_;
    Outcome outcome_;
};

// The pages a hand-over sends, in order: the one page of a copy, or the pages of a job of
// pages as they are added. Read on the hand-over's thread.
class PageSource {
public:
    enum class Taken : std::uint8_t { page, end, stopped };
    virtual ~PageSource() = default;
    // The next page into rows; end when there are no more; stopped when the hand-over was
    // asked to stop while it waited for one.
    virtual Taken next(HandOver& hand, ScreenCopy& rows) = 0;
    // The page last taken is with the destination.
    virtual void handed_over() {}
    // How the destination knows the job, once it does ("job 42"). Taken by value: the pages
    // job keeps it (moved), the others have no use for it.
    virtual void set_receipt(std::string) {}  // NOLINT(performance-unnecessary-value-param)
};

// The one page of a copy.
class OnePage final : public PageSource {
public:
    explicit OnePage(const ScreenCopy& rows) : rows_(rows) {}
    Taken next(HandOver&, ScreenCopy& rows) override {
        if (taken_) return Taken::end;
        taken_ = true;
        rows = rows_;
        return Taken::page;
    }

private:
    ScreenCopy rows_;
    bool taken_ = false;
};

// Runs work on a thread of its own, with every signal blocked there (the console's thread
// takes them; SIGPIPE and SIGXFSZ raised by the worker's writes stay with it, so the writes
// fail with EPIPE or EFBIG instead). The job's poll() asks for the stop when the bound has
// passed; once a stop has been asked for, a worker that has not ended half a second later
// is left to end on its own and the stop's notice is the outcome.
std::unique_ptr<PrintJob> start_print_job(std::string progress_line,
                                          std::function<PrintResult(HandOver&)> work);

// How long a hand-over may go without progress before it gives up: 30 s, or less when the
// environment variable KUDOCARD_TEST_PRINT_BOUND gives fewer seconds (the tests' setting).
Clock::duration print_bound();

}  // namespace kudocard
