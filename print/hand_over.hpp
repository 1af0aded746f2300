// What the printer's destinations share (printer_parts.cpp, in the program and the modules):
// the notice they report a failure with, the hand-over that runs on a thread of its own while
// the console keeps taking keys; and the kinds of destination make_printer picks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "print/printer.hpp"

namespace kudocard {

// "Not printed: <what><where><why>" in printable ASCII, short enough for the console's
// row 25 with its " - press a key"; where is the part shortened when it does not fit.
std::string make_notice(std::string_view what, std::string_view where, std::string_view why);

// A copy that was not handed over: the notice, and its cause whole (PrintResult::cause).
PrintResult not_printed(std::string_view what, std::string_view where, std::string_view why);

// "Printing to <where> - Esc cancels", 80 characters at most, where shortened to fit.
std::string make_progress_line(std::string_view where);

// A thread that starts with every signal blocked, so the ending signals reach the program's
// own thread (and a write to a closed pipe comes back as EPIPE); the caller's mask stays.
std::thread thread_without_signals(std::function<void()> work);

// What the thread that hands a copy over shares with the console's thread.
//
// The worker reports progress (bytes taken, an answer received) and says before each step
// what a stop would mean there. The console's side asks for a stop: the user cancelled, or
// the bound passed without progress. A stop wakes the worker wherever it waits: its poll()
// watches wake_fd(), a socket it watches is shut down, and a connect in progress is
// abandoned through connect_cancel().
class HandOver {
public:
    enum class Stop : std::uint8_t { none, cancelled, stalled };

    explicit HandOver(Clock::duration bound);
    ~HandOver();
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // The worker's side.
    void progressed();
    Stop stop() const { return stop_.load(); }
    int wake_fd() const { return wake_[0]; }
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
    void finish(PrintResult result);
    std::optional<PrintResult> result() const;
    bool wait_finished(Clock::duration time) const;

private:
    const Clock::duration bound_;
    std::atomic<Stop> stop_{Stop::none};
    std::atomic<Clock::rep> last_progress_;
    int wake_[2] = {-1, -1};
    int connect_cancel_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    int socket_ = -1;
    std::uint64_t bytes_at_stop_ = 0;
    Clock::time_point stop_asked_at_{};
    std::string stalled_notice_, cancelled_notice_;
    std::optional<PrintResult> result_;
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

class QueuedPages;

// A job of pages whose hand-over, already started as job, reads its pages from queue.
std::unique_ptr<PagesJob> make_pages_job(std::shared_ptr<QueuedPages> queue,
                                         std::unique_ptr<PrintJob> job, bool all_or_nothing,
                                         StopAsked stop_asked);
std::shared_ptr<QueuedPages> make_page_queue();
// The queue as the hand-over's source of pages.
PageSource& page_source(QueuedPages& queue);

// The title of a job of pages: "KUDOCARD certificates (N)".
std::string pages_job_title(long pages);

// The picture of page number of count for a destination NAME.png: NAME-001.png, with as many
// digits as the count needs, three at least.
std::string numbered_picture_path(const std::string& path, long number, long count);

// Runs work on a thread of its own, with every signal blocked there (the console's thread
// takes them; SIGPIPE and SIGXFSZ raised by the worker's writes stay with it, so the writes
// fail with EPIPE or EFBIG instead). The job's poll() asks for the stop when the bound has
// passed; once a stop has been asked for, a worker that has not ended half a second later
// is left to end on its own and the stop's notice is the outcome.
std::unique_ptr<PrintJob> start_print_job(std::string progress_line,
                                          std::function<PrintResult(HandOver&)> work);

// A file, a device such as /dev/usb/lp0 or a named pipe, by path (file_printer.cpp).
std::unique_ptr<Printer> make_file_printer(std::string path);

// A PDF or a PNG file of the page, replaced at each print. They are the pages module
// (page_printers.cpp), loaded when the first page is written (printer_modules.cpp).
std::unique_ptr<Printer> make_pdf_printer(std::string path, PageLookSource look);
std::unique_ptr<Printer> make_png_printer(std::string path, PageLookSource look);

// The pages module's one entry point, kudocard_open_page_printer: the PDF or PNG (kind) file
// at path; or null with a one-line reason in error. version as in same_version (module.hpp).
using OpenPagePrinterEntry = Printer*(const char* version, DestinationKind kind, const char* path,
                                      PageLookSource look, std::string& error);
inline constexpr const char* open_page_printer_entry = "kudocard_open_page_printer";

// The CUPS module's entry point for printing, kudocard_open_cups_printer: the destination named name,
// the default one for null; or null with a one-line reason in error. version as in
// same_version (module.hpp).
using OpenCupsPrinterEntry = Printer*(const char* version, const char* name, std::string& error);
inline constexpr const char* open_cups_printer_entry = "kudocard_open_cups_printer";

// The CUPS module's entry point for a look-up without a job, kudocard_find_cups_destination:
// the destination named name (the default one for null) as find_cups_destination says it,
// into found. version as in same_version (module.hpp); a different one is said in found.why.
using FindCupsDestinationEntry = void(const char* version, const char* name,
                                      const StopAsked& stop_asked, CupsDestinationCheck& found);
inline constexpr const char* find_cups_destination_entry = "kudocard_find_cups_destination";

}  // namespace kudocard
