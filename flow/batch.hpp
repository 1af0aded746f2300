// The batch run: a certificate for every row of a list of designs, with no screen at all.
// Each row's page is the page F prints for the same design, byte for byte (batch_page.hpp).
// The rows go to one destination as one job, or, when the destination's file name holds
// placeholders (out/{row}-{recipient}.pdf), each to a file of its own. main makes the
// printers and hands them in (BatchPrinters): the batch makes none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "print/printer.hpp"

namespace kudocard {

inline constexpr std::uint64_t default_spool_limit = 512ULL * 1024 * 1024;

// Where the rows go, as main read the destination.
enum class BatchOutlet : std::uint8_t {
    queue,     // a CUPS destination: one job, taken back whole when it fails
    text,      // the pages appended to a file or device
    pdf,       // one PDF, or a PDF per row
    pictures,  // a PNG per page (name-001.png ...), or a PNG per row
};

struct BatchRequest {
    std::string list;                    // a path, or "-" for standard input
    std::optional<std::string> printer;  // the destination as given; nullopt: CUPS default
    std::string destination;             // the destination as the messages name it
    BatchOutlet outlet = BatchOutlet::queue;
    std::string path;  // the file a path destination names ("~/" read), else empty
    bool dry_run = false;
    std::uint64_t spool_limit = default_spool_limit;  // standard input's copy at most
    long shard = 1, shards = 1;     // the shard-th of shards near-equal blocks of the rows
    std::string record;             // the record's path (batch_record.hpp), empty for none
    bool resume = false;            // rows whose file is there already are skipped
    bool fold = false;              // letters the code page lacks printed as its nearest
    bool keep_blanks = false;       // blanks in a field stay blanks in a file's name
    bool skip_unprintable = false;  // rows with letters of no form recorded failed, not printed
};

// What a CUPS destination's look-up found, before any page.
struct QueueFound {
    std::string name;       // the destination as a job finds it ("office"), empty when not known
    std::string why;        // empty when a job could go there now, else why not
    bool refusing = false;  // there, but taking no jobs now
};

// What main hands the batch: every printer it prints to, and the look-ups of the
// destination the check makes before the first page.
struct BatchPrinters {
    // The printer of the one job. queue: the CUPS default destination as the check found
    // it, so that the job goes where the check said; nullopt for the destination as given.
    std::function<std::unique_ptr<Printer>(const std::optional<std::string>& queue,
                                           PageLookSource look)>
        job;
    // The printer of one row's file (a file per row), put in place whole.
    std::function<std::unique_ptr<Printer>(const std::string& path, const PageLook& look)> row;
    // What the destination lacks to print (its module), as a notice says it; empty for
    // nothing.
    std::function<std::string()> missing;
    // The picture page number of whole goes to, for a picture destination (name-001.png).
    std::function<std::string(long number, long whole)> picture;
    // The CUPS destination looked up as its job would look it up.
    std::function<QueueFound(const StopAsked& stop_asked)> find_queue;
};

inline constexpr int batch_printed = 0;       // every certificate went out
inline constexpr int batch_print_failed = 1;  // the printing failed part way or not at all
inline constexpr int batch_bad_input = 2;     // the list could not be read or has problems

// What is wrong with the request before any list is read (a placeholder that is no column,
// one on a CUPS destination, --resume without a file per row), or empty. For status 2.
std::string batch_request_problem(const BatchRequest& request);

// Checks the whole list, then prints its rows (those of the shard) to the printers main
// made; says what is wrong, how far it got and where it went on messages. SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and the other ending signals stop it, the job taken back as a cancelled
// print is, and then end the program as killed by the signal. Returns the exit status.
int run_batch(const BatchRequest& request, const BatchPrinters& printers, std::FILE* messages);

}  // namespace kudocard
