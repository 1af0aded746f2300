// The batch run: a certificate for every row of a list of designs, with no screen at all.
// Each row's page is drawn by the print command itself on a console whose device shows
// nothing, so that it is the page F prints for the same design, byte for byte.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "console/device.hpp"
#include "design/certificate_design.hpp"

namespace kudocard {

// What F hands the printer for this design: the text screen of the print page.
ScreenCopy print_page_of(const CertificateDesign& design);

// One job at the destination: the pages in turn, then its end.
class PageJob {
public:
    virtual ~PageJob() = default;
    virtual PrintResult add_page(const ScreenCopy& page) = 0;
    // Returns when the destination holds the whole job, or it failed.
    virtual PrintResult finish() = 0;
    // After a good finish: how the destination knows the job ("job 42"), or empty.
    virtual std::string receipt() const { return {}; }
    // True when a failure takes back the whole job (a CUPS job), false when the pages
    // already added stay at the destination (a file).
    virtual bool all_or_nothing() const { return false; }
};

// Starts a job of the given number of pages.
using StartJob = std::function<std::unique_ptr<PageJob>(long pages)>;

struct BatchRequest {
    std::string list;         // a path, or "-" for standard input
    std::string destination;  // the destination as the messages name it
    bool dry_run = false;
};

inline constexpr int batch_printed = 0;       // every certificate went out
inline constexpr int batch_print_failed = 1;  // the printing failed part way or not at all
inline constexpr int batch_bad_input = 2;     // the list could not be read or has problems

// Checks the whole list, then prints it as one job; says what is wrong, how far it got and
// where it went on messages. Returns the exit status.
int run_batch(const BatchRequest& request, const StartJob& start_job, std::FILE* messages);

}  // namespace kudocard
