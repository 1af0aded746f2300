// The batch run under the ending signals of system/ (the run itself in batch_run.cpp), and
// what its parts say alike: certificates, names, the record's rows.
#include "flow/batch.hpp"

#include <algorithm>
#include <cstdlib>

#include "console/cp437.hpp"
#include "flow/batch_run.hpp"
#include "system/end_signals.hpp"

namespace kudocard {

std::string certificates(long n) {
    return std::to_string(n) + (n == 1 ? " certificate" : " certificates");
}

// The list's own text for the recipient wins and is returned as it stands; the design's copy is in
// code page 437 and has to be converted to UTF-8 for messages and the record.
std::string name_of(const ListedDesign& listed) {
    if (!listed.listed_recipient.empty()) return listed.listed_recipient;
    if (listed.design.recipient.empty()) return "(no name)";
    return cp437_to_utf8(listed.design.recipient);
}

// Returns the first problem found, so a bad placeholder is told before any option that depends on
// it.
std::string batch_request_problem(const BatchRequest& request) {
    // Reads with the default use, batch, so {time} and {session} are refused. The reading holds
    // its own strings and outlives the temporary that value_or returns.
    const TemplateReading reading = read_name_template(request.printer.value_or(""));
    if (!reading.error.empty()) return "--printer " + *request.printer + ": " + reading.error;
    const bool per_row = reading.name_template.has_value();
    if (per_row && request.outlet == BatchOutlet::queue)
        return "--printer " + *request.printer +
               ": a file for each row needs a path (ending in .pdf, .png or .txt, or starting "
               "with ./ or /), not a CUPS destination";
    if (request.resume && !per_row)
        return "--resume needs a file for each row: a --printer path with a placeholder, "
               "such as out/{row}-{recipient}.pdf";
    // Blanks matter only in row_path, which needs a template.
    if (request.keep_blanks && !per_row)
        return "--keep-blanks goes with a --printer path with a placeholder";
    // One picture's pages are numbered in turn: a row skipped would shift the rest.
    if (request.skip_unprintable && !per_row && request.outlet == BatchOutlet::pictures)
        return "--skip-unprintable to pictures needs a picture per row: --printer with {row}, "
               "such as out/{row}.png";
    return {};
}

// where is the row's file, or empty for a row left out. The note tells of letters folded to near
// ones.
RecordRow record_row(const ListedDesign& listed, long row, std::string where) {
    std::string note;
    if (!listed.folded.empty()) note = "folded " + listed.folded;
    return {listed.line, row, name_of(listed), std::move(where), std::move(note)};
}

int run_batch(const BatchRequest& request, const BatchPrinters& printers, std::FILE* messages) {
    // Has to be made before the run and outlive it, so that end_signal() can still be asked below.
    const EndSignals signals;
    // The BatchRun is a temporary, destroyed at the end of this statement, so its clean-up is over
    // before a signal ends the program.
    const int status = BatchRun(request, printers, messages).run();
    if (const int number = end_signal(); number != 0) {
        // Death by a signal does not flush stdio's buffers, so the last messages would be lost
        // without this.
        std::fflush(messages);
        end_as_killed_by(number);
    }
    return status;
}

}  // namespace kudocard
