// The printer: the interface every destination implements, where the console's copy of the
// text screen goes (print_screen), and the job of many pages a batch hands over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/device.hpp"

namespace kudocard {

// One job of many pages at the destination (a batch): one CUPS job, one file. Pages are
// added as they are made and handed over in order on a thread of the job's own, under the
// same bound as a copy; the queue between the two holds a few pages, so a job of any length
// takes no more memory than one of a few.
class PagesJob {
public:
    virtual ~PagesJob() = default;
    // Queues the page; waits only while the queue is full. The outcome once the job has
    // ended before its time (failed, stalled, stopped): it takes no more pages.
    virtual std::optional<PrintResult> add_page(const ScreenCopy& rows) = 0;
    // No more pages: waits for the end of the job and gives its outcome.
    virtual PrintResult finish() = 0;
    // Stops the job, as a cancelled copy is stopped, and waits for its end.
    virtual void cancel() = 0;
    // Pages the destination holds: for a job that failed, those that stay there.
    virtual long pages_handed_over() const = 0;
    // True when a failure takes the whole job back (a CUPS job), false when the pages
    // handed over stay (a file).
    virtual bool all_or_nothing() const = 0;
    // After a good finish: how the destination knows the job ("job 42"), or empty.
    virtual std::string receipt() const = 0;
};

// The pages of a job of pages: how many, and where they stand in the whole run (a shard of
// a batch is a part of its list), so that pages numbered in their files (a picture each)
// are numbered by the run: page first of whole, with whole's digits.
struct PageNumbers {
    long count = 0;
    long first = 1;
    long whole = 0;  // 0: count
    long whole_count() const { return whole > 0 ? whole : count; }
};

// Asked while a job waits; true ends it as cancelled (the program is asked to end).
using StopAsked = std::function<bool()>;

class Printer {
public:
    virtual ~Printer() = default;

    // Starts a job of pages.count pages titled "KUDOCARD certificates (count)". The
    // destinations that have no job of pages of their own get one copy after another.
    virtual std::unique_ptr<PagesJob> start_pages(PageNumbers pages, StopAsked stop_asked);

    // Starts handing the 25 rows to the destination on a thread of its own and returns at
    // once. The job ends when they are handed over, when it fails or is cancelled, or when
    // the destination has taken nothing and said nothing for the bound (30 s).
    virtual std::unique_ptr<PrintJob> start(const ScreenCopy& rows) = 0;

    // Starts the job and waits for it to end.
    PrintResult print(const ScreenCopy& rows);

    // A print may come soon: what the destination needs is made ready meanwhile, so the job
    // does not wait for it. Returns at once; nothing to do for most destinations.
    virtual void prepare() {}

    // Who the copies from now on are for, where the destination records it (a CUPS job's
    // originating user): a served session names itself. Empty: the program's user.
    virtual void set_job_owner(const std::string& /*owner*/) {}
};

// What the page writers show besides the rows: the title of a PDF, and the colours the
// screen shows the page in, for a picture.
struct PageLook {
    std::string title;  // code page 437, like the rows
    std::uint8_t foreground = light_grey;
    std::uint8_t background = black;
    // The date a PDF says it was made, in seconds since 1970; -1 for the time it is made. A
    // batch dates its files by its list, so that a run made again makes the same bytes.
    std::int64_t date = -1;
    // A PDF made fit to archive (PDF/A-1b) and tagged for reading aloud (--pdf-archive).
    bool pdf_archive = false;
    // Whose page it is (the recipient, code page 437; empty for none), for a file named
    // after it.
    std::string name = {};
};
// Asked at each print, so the look follows the design as it stands then.
using PageLookSource = std::function<PageLook()>;

}  // namespace kudocard
