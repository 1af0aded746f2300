// The printer: where print_screen's copy of the text screen goes.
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

// Asked while a job waits; true ends it as cancelled (the program is asked to end).
using StopAsked = std::function<bool()>;

class Printer {
public:
    virtual ~Printer() = default;

    // Starts a job of pages titled "KUDOCARD certificates (pages)". The destinations that
    // have no job of pages of their own get one copy after another.
    virtual std::unique_ptr<PagesJob> start_pages(long pages, StopAsked stop_asked);

    // Starts handing the 25 rows to the destination on a thread of its own and returns at
    // once. The job ends when they are handed over, when it fails or is cancelled, or when
    // the destination has taken nothing and said nothing for the bound (30 s).
    virtual std::unique_ptr<PrintJob> start(const ScreenCopy& rows) = 0;

    // Starts the job and waits for it to end.
    PrintResult print(const ScreenCopy& rows);

    // A print may come soon: what the destination needs is made ready meanwhile, so the job
    // does not wait for it. Returns at once; nothing to do for most destinations.
    virtual void prepare() {}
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
};
// Asked at each print, so the look follows the design as it stands then.
using PageLookSource = std::function<PageLook()>;

// What a DEST names. A path is a name that starts with "/", "./", "../" or "~/", or ends in
// ".txt", ".pdf" or ".png" (in any case); anything else is a CUPS destination, "queue" or
// "queue/instance". So "office/draft" is an instance and "office/x.pdf" a file.
enum class DestinationKind : std::uint8_t {
    cups,     // one job to the queue
    text,     // appended to the file or device
    pdf,      // the file replaced by a PDF of the page
    picture,  // the file replaced by a PNG of the page as the window shows it
};
DestinationKind destination_kind(const std::string& destination);
// The file a path destination names: "~/" stands for the home directory.
std::string destination_path(const std::string& destination);

// destination: as destination_kind() reads it, "~/" standing for the home directory;
// nullopt (or empty) for the CUPS default destination.
std::unique_ptr<Printer> make_printer(std::optional<std::string> destination,
                                      PageLookSource look = {});

// A CUPS destination by name, read as a queue whatever it looks like ("QUEUE" or
// "QUEUE/INSTANCE"), or the default destination for nullopt. It is the CUPS module
// (cups_printer.cpp), loaded when the first copy goes to CUPS (module_printer.cpp).
std::unique_ptr<Printer> make_cups_printer(std::optional<std::string> name);

// What a destination of this kind lacks to print: its module's absence, said as a print's
// notice says it ("a PDF needs the kudocard pages module"); empty when nothing is missing.
std::string missing_module(DestinationKind kind);

// What a job to a CUPS destination would find there now (find_cups_destination).
struct CupsDestinationCheck {
    // The destination as the job finds it ("office", "office/draft"); empty when it is not
    // there, or the server or the module could not say.
    std::string name;
    // Empty when a job could go there now; else why not, whole, as the job would say it.
    std::string why;
    // It is there, but takes no jobs now (stopped, or not accepting them): why says so.
    bool refusing = false;
};

// The CUPS destination named (nullopt: the default one) looked up as a job to it looks it
// up, with one request to the server and under the same bound, through the CUPS module;
// the module's absence is said as missing_module says it. stop_asked is asked while it
// waits, and true ends the look-up with a why.
CupsDestinationCheck find_cups_destination(const std::optional<std::string>& name,
                                           const StopAsked& stop_asked);

// A file of its own for one page (a batch's file per row): a PDF, a PNG, or the text of
// the page, each put in place whole by renaming, so that a file that is there is whole.
// look: the title and colours of the page.
std::unique_ptr<Printer> make_row_printer(DestinationKind kind, std::string path,
                                          const PageLook& look);

// The bytes every destination is handed for one copy: each row as 80 characters in UTF-8
// (code page 437 shown as Unicode, byte 0 as a blank) ended by CR LF, then a form feed.
std::string format_print_job(const ScreenCopy& rows);

// The bytes a CUPS job is handed for one copy: the same rows, CR LF between them and a form
// feed after the last. A text filter that sets exactly 25 lines on the sheet then starts no
// second sheet, as the line end after the last row or the form feed after a full sheet do.
std::string format_sheet_job(const ScreenCopy& rows);

// How long a hand-over may go without progress before it gives up: 30 s, or less when the
// environment variable KUDOCARD_TEST_PRINT_BOUND gives fewer seconds (the tests' setting).
Clock::duration print_bound();

}  // namespace kudocard
