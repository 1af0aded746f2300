// One run of the batch: the list read and checked whole (batch_check.cpp), then the rows
// printed by one of the two ways.
#include "flow/batch_run.hpp"

#include "console/shown_text.hpp"
#include "system/end_signals.hpp"

namespace kudocard {

// A template in per_row_ makes run() print one file for each row; without a printer, or when the
// path gives no template, the rows go out as one job.
BatchRun::BatchRun(const BatchRequest& request, const BatchPrinters& printers, std::FILE* messages)
    : request_(request),
      printers_(printers),
      list_(request, messages),
      per_row_(request.printer ? read_name_template(request.path).name_template : std::nullopt),
      check_(request, printers, list_, per_row_) {}

int BatchRun::run() {
    // A status of zero or more ends the run here; a negative one means the check lets it go on.
    if (const int status = check_.run(); status >= 0) return status;
    date_ = list_.input().modified().value_or(-1);
    // Returns before the record is opened, so a dry run neither creates nor changes it.
    if (request_.dry_run) return say_dry_run();
    // The check has read the list through, and printing reads it a second time from the start.
    // This comes before the record is opened, so a list that cannot be read again leaves the
    // record alone.
    if (const std::string why = list_.input().rewind(); !why.empty())
        return say(batch_print_failed,
                   "cannot read " + list_.name() + " again: " + why + "; nothing printed");
    if (!request_.record.empty()) {
        if (const std::string why = record_.open(request_.record, request_.resume); !why.empty())
            return say(batch_bad_input, "cannot write the record " + request_.record + ": " + why +
                                            "; nothing printed");
    }
    const int status = per_row_ ? print_as_files(*this) : print_as_job(*this);
    // Every row went out, but a line of the last ones did not go into the record.
    if (status == batch_printed && !record_.failure().empty())
        return say(batch_print_failed, record_note().substr(2));
    return status;
}

std::string BatchRun::destination_name() const {
    if (check_.default_queue()) return *check_.default_queue() + ", " + request_.destination;
    return request_.destination;
}

int BatchRun::say_dry_run() const {
    const Survey& s = check_.survey();
    const long there = check_.there().count_in(check_.rows());
    // Rows of this shard whose files are there already are taken off the number to print.
    std::string what = certificates(check_.rows().count() - there);
    // The names are the first and last of the whole list, so they are given only when this run
    // would print all of it.
    if (check_.rows().count() == s.designs && there == 0) {
        if (s.designs == 1) what += " for " + s.first_name;
        else if (s.designs == 2) what += " for " + s.first_name + " and " + s.last_name;
        else what += " for " + s.first_name + " ... " + s.last_name;
    }
    std::string skipped;
    if (request_.resume)
        skipped = ", " + std::to_string(there) + " there already skipped (--resume)";
    std::printf("%s\n", shown_text(what + shard_text() + " to " + destination_name() + skipped +
                                   "; nothing printed (--dry-run)")
                            .c_str());
    return batch_printed;
}

std::string BatchRun::shard_text() const {
    if (request_.shards == 1) return {};
    // For example " (rows 1-50 of 100, shard 1/2)", with the leading space for the text it
    // follows.
    const std::string of = " of " + std::to_string(check_.survey().designs) + ", shard " +
                           std::to_string(request_.shard) + "/" + std::to_string(request_.shards);
    if (check_.rows().count() == 0) return " (no rows" + of + ")";
    if (check_.rows().count() == 1)
        return " (row " + std::to_string(check_.rows().first) + of + ")";
    return " (rows " + std::to_string(check_.rows().first) + "-" +
           std::to_string(check_.rows().last) + of + ")";
}

// Hands the rows of this run's range to each, in list order, until the range ends or each returns
// false. An empty result means no fault in the reading: it is also what a stop by each or by an
// end signal gives, so the caller has to tell those apart itself.
std::string BatchRun::read_rows(const RowHandler& each) {
    const auto changed = [&](const std::string& how) {
        return list_.name() + " changed while it was printed (" + how + ")";
    };
    long row = 0;
    bool stopped = false;
    std::string why;
    const std::string unread = list_.read({
        [&](const ListProblem& problem) {
            // The check has already passed these rows over. Any other problem was not there on the
            // first reading, so the list must have changed since.
            if (problem.letter != 0 && request_.skip_unprintable) return true;
            why = changed("line " + std::to_string(problem.line) + ": " + problem.message);
            return false;
        },
        [&](const ListedDesign& listed) {
            // Asked before each row, so a signal lets the row in hand finish and keeps the next
            // from starting.
            if (end_signal() != 0) return false;
            if (!record_.failure().empty()) {
                // A row that would go unrecorded is not printed.
                why = record_note().substr(2);
                return false;
            }
            // row counts every design listed, in the range or not. For the range 4-6, rows 1-3 are
            // passed over with true, 4 and 5 are handed on, and row 6 returns false after it, so
            // the rest is not read. An empty range stops at the first row.
            if (!check_.rows().holds(++row)) return row < check_.rows().last;
            stopped = !each(listed, row);
            return !stopped && row < check_.rows().last;
        },
        {},
    });
    if (!unread.empty()) return "cannot read " + list_.name() + " again: " + unread;
    if (!why.empty()) return why;
    // A list that ran out before the range did is shorter than when it was checked; a stop by each
    // or by a signal is no sign of that.
    if (!stopped && row < check_.rows().last && end_signal() == 0) return changed("fewer rows");
    return {};
}

std::string BatchRun::record_note(const std::string& said) const {
    if (record_.failure().empty()) return {};
    std::string note = "; " + record_.failure() + ": nothing recorded from row " +
                       std::to_string(record_.unrecorded_from()) + " on";
    // read_rows() may have given this same text as the reason for stopping; when said already
    // holds it, it is not repeated.
    return said == std::string_view(note).substr(2) ? std::string() : note;
}

void BatchRun::record_unprintable(const ListedDesign& listed, long row, const std::string& where) {
    // Recorded as failed, not skipped, so a resumed run does not count the row as printed.
    record_.add(record_row(listed, row, where), "failed",
                "not printed (--skip-unprintable): " + listed.unprintable);
}

std::string BatchRun::unprintable_note(const RowSet& rows) const {
    if (rows.count() == 0) return {};
    // Begins with "; " to follow other text, for example "; rows 3 and 7-9 not printed: ...".
    return std::string(rows.count() == 1 ? "; row " : "; rows ") + rows.text() +
           " not printed: letters with no form in code page 437 (--skip-unprintable)";
}

void BatchRun::say_folds(const ListedDesign& listed) const {
    if (listed.folded.empty()) return;
    say_at(listed.line, "printed with " + listed.folded);
}

}  // namespace kudocard
