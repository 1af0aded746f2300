// Device: the one interface through which the console reaches the platform.
//
// The console calls it from the program's one thread. A device shows frames and reports
// input; it never decides where text goes or what a key means.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "display.hpp"
#include "keys.hpp"

namespace kudocard {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The 25 rows of the text screen, top row first, 80 code page 437 bytes each.
using ScreenCopy = std::array<std::string, screen_rows>;

struct PrintResult {
    bool handed_over = true;
    // When not handed over: one line of ASCII, what went wrong and where. The console shows
    // it on row 25 followed by " - press a key", so 66 characters show whole.
    std::string notice;
    // The same, whole: what went wrong and where, neither shortened nor after "Not printed: ",
    // for messages that are no screen's row (the batch's). Empty where it says no more.
    std::string cause = {};
    // When handed over, where the copy went, for a status to say: a file named for the copy
    // (its path), a CUPS destination as the job found it ("office", "office/draft"). Empty
    // where the destination is the one given, as given.
    std::string where = {};
    // When handed over as a job the destination numbers (a CUPS job's job-id): its number;
    // 0 for none.
    int job_id = 0;
};
// What went wrong, whole: the cause where there is one, else the notice.
inline std::string cause_of(const PrintResult& result) {
    return result.cause.empty() ? result.notice : result.cause;
}
// Where a copy went, in words, with its job where the destination numbers it: "office, job
// 37", "pages/Zoë.pdf".
inline std::string printed_where(std::string where, int job_id) {
    if (job_id > 0) where.append(", job ").append(std::to_string(job_id));
    return where;
}

// One copy on its way to the printer. The console starts it, then waits for keys in short
// slices and polls it in between, so that the program stays in charge however long the
// printer takes; destroying a job that has not ended cancels it.
class PrintJob {
public:
    virtual ~PrintJob() = default;

    // The outcome once the hand-over has ended, nullopt while it goes on. Never waits.
    virtual std::optional<PrintResult> poll() = 0;

    // Asks the hand-over to stop; poll() reports the end (not handed over) soon after.
    virtual void cancel() = 0;

    // One line of ASCII that says where the copy is going and that Esc cancels, shown on
    // row 25 while the hand-over takes long; at most 80 characters.
    virtual std::string progress_line() const = 0;
};

// A job whose outcome is told once, as it comes, to `ended`: how a device says where a copy
// went outside the picture (a window's title, the lines a terminal is left with).
class WatchedPrintJob final : public PrintJob {
public:
    WatchedPrintJob(std::unique_ptr<PrintJob> job, std::function<void(const PrintResult&)> ended)
        : job_(std::move(job)), ended_(std::move(ended)) {}
    std::optional<PrintResult> poll() override {
        std::optional<PrintResult> result = job_->poll();
        if (result && ended_) std::exchange(ended_, nullptr)(*result);
        return result;
    }
    void cancel() override { job_->cancel(); }
    std::string progress_line() const override { return job_->progress_line(); }

private:
    std::unique_ptr<PrintJob> job_;
    std::function<void(const PrintResult&)> ended_;
};

// A job that ended as it started, for a device that hands its copies over at once.
class EndedPrintJob final : public PrintJob {
public:
    explicit EndedPrintJob(PrintResult result) : result_(std::move(result)) {}
    std::optional<PrintResult> poll() override { return result_; }
    void cancel() override {}
    std::string progress_line() const override { return {}; }

private:
    PrintResult result_;
};

class Device {
public:
    virtual ~Device() = default;

    // Called when the console is about to wait (for a key, the clock or the printer), with
    // the whole screen as it now stands. Not called between the writes of one screen.
    virtual void present(const Display& display) = 0;

    // Waits until an input event arrives or the clock reaches the deadline, whichever is
    // first; nullopt on the deadline. A deadline already passed only takes a waiting event.
    virtual std::optional<KeyEvent> wait_event(Instant deadline) = 0;

    // The clock the pause counts by.
    virtual Instant now() = 0;

    virtual void beep() = 0;

    // Starts handing one copy of the text screen to the printer and returns at once. The
    // job has ended when the copy has been handed over (not when it is on paper) or could
    // not be.
    virtual std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) = 0;

    // The user is choosing to print: the printer may get ready meanwhile. Returns at once.
    virtual void prepare_print() {}

    // The program is ending: give back the display the program started with. Called once,
    // after the console has put the display back into its starting mode.
    virtual void restore() = 0;
};

}  // namespace kudocard
