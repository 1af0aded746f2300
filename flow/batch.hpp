// The batch run: a certificate for every row of a list of designs, with no screen at all.
// Each row's page is the page F prints for the same design, byte for byte (batch_page.hpp).
// The rows go to one destination as one job, or, when the destination's file name holds
// placeholders (out/{row}-{recipient}.pdf), each to a file of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kudocard {

inline constexpr std::uint64_t default_spool_limit = 512ULL * 1024 * 1024;

struct BatchRequest {
    std::string list;                    // a path, or "-" for standard input
    std::optional<std::string> printer;  // the destination as given; nullopt: CUPS default
    std::string destination;             // the destination as the messages name it
    std::string appended;                // the file a text destination appends to, else empty
    bool dry_run = false;
    std::uint64_t spool_limit = default_spool_limit;  // standard input's copy at most
    long shard = 1, shards = 1;  // the shard-th of shards near-equal blocks of the rows
    std::string record;          // the record's path (batch_record.hpp), empty for none
    bool resume = false;         // rows whose file is there already are skipped
    bool fold = false;           // letters the code page lacks printed as its nearest
    bool keep_blanks = false;    // blanks in a field stay blanks in a file's name
};

inline constexpr int batch_printed = 0;       // every certificate went out
inline constexpr int batch_print_failed = 1;  // the printing failed part way or not at all
inline constexpr int batch_bad_input = 2;     // the list could not be read or has problems

// What is wrong with the request before any list is read (a placeholder that is no column,
// one on a CUPS destination, --resume without a file per row), or empty. For status 2.
std::string batch_request_problem(const BatchRequest& request);

// Checks the whole list, then prints its rows (those of the shard) to the request's printer
// (make_printer); says what is wrong, how
// far it got and where it went on messages. SIGINT, SIGTERM, SIGHUP, SIGQUIT and the other
// ending signals stop it, the job taken back as a cancelled print is, and then end the
// program as killed by the signal. Returns the exit status.
int run_batch(const BatchRequest& request, std::FILE* messages);

}  // namespace kudocard
