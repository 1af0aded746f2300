// The batch run: a certificate for every row of a list of designs, with no screen at all.
// Each row's page is drawn by the print command itself on a console whose device shows
// nothing, so that it is the page F prints for the same design, byte for byte.
#pragma once

#include <cstdio>
#include <string>

namespace kudocard {

class Printer;

struct BatchRequest {
    std::string list;         // a path, or "-" for standard input
    std::string destination;  // the destination as the messages name it
    std::string appended;     // the file a text destination appends to, else empty
    bool dry_run = false;
};

inline constexpr int batch_printed = 0;       // every certificate went out
inline constexpr int batch_print_failed = 1;  // the printing failed part way or not at all
inline constexpr int batch_bad_input = 2;     // the list could not be read or has problems

// Checks the whole list, then prints it as one job; says what is wrong, how far it got and
// where it went on messages. SIGINT, SIGTERM, SIGHUP and SIGQUIT stop it, the job taken
// back as a cancelled print is, and then end the program as killed by the signal. Returns
// the exit status.
int run_batch(const BatchRequest& request, Printer& printer, std::FILE* messages);

}  // namespace kudocard
