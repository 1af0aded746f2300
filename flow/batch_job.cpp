// The batch's rows into one job of pages: one CUPS job, one PDF, one picture each, or the
// pages appended to a file. The second reading of the list, each row's page drawn and
// queued as it is read.
#include <vector>

#include "flow/batch_page.hpp"
#include "flow/batch_run.hpp"
#include "output/certificate_commands.hpp"
#include "system/end_signals.hpp"

namespace kudocard {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;

// The job's rows as it goes: what the record holds back and lets go, what the messages say.
class JobRows {
public:
    JobRows(PagesJob& job, BatchRecord& record, const Survey& survey, RowRange rows)
        : job_(job), record_(record), survey_(survey), rows_(rows) {}

    void queued(const RecordRow& row) {
        lines_.add(row.line);
        record_.hold(row);
        if (!job_.all_or_nothing()) went_out(job_.pages_handed_over());
    }
    long count() const { return lines_.count(); }

    // The rows handed over so far are printed (a file keeps them whatever comes next).
    void went_out(long handed) {
        if (handed > released_) record_.release(handed - released_, "printed", "");
        released_ = std::max(released_, handed);
    }
    // The rows not yet recorded, all with one outcome.
    void rest(const std::string& status, const std::string& detail) {
        record_.release(record_.held(), status, detail);
        released_ = lines_.count();
    }

    // What went out and what did not, for a job that ended before its time.
    std::string outcome(const std::string& destination) const {
        const long total = rows_.count();
        const long sent = job_.pages_handed_over();
        std::string message;
        if (sent == 0) message = "no certificate went out to " + destination;
        else
            message = row_range_text(rows_.first, rows_.first + sent - 1, lines_.line_of(1),
                                     lines_.line_of(sent)) +
                      " went out to " + destination;
        if (sent < total)
            message += "; " +
                       row_range_text(rows_.first + sent, rows_.last, lines_.line_of(sent + 1),
                                      rows_.last == survey_.designs ? survey_.last_line : 0) +
                       " did not";
        return message;
    }

private:
    PagesJob& job_;
    BatchRecord& record_;
    const Survey& survey_;
    RowRange rows_;
    QueuedLines lines_;
    long released_ = 0;
};

}  // namespace

std::string BatchRun::read_rows(const RowHandler& each) {
    DesignListReader reader(request_.fold);
    std::vector<char> buffer(chunk_size);
    long row = 0;
    for (bool at_end = false; !at_end && end_signal() == 0 && row < rows_.last;) {
        std::size_t got = 0;
        if (const std::string why = input_.read(buffer, got); !why.empty())
            return "cannot read " + list_name_ + " again: " + why;
        if (got == 0) {
            reader.finish();
            at_end = true;
        } else {
            reader.feed({buffer.data(), got});
        }
        const auto changed = [&](const std::string& how) {
            return list_name_ + " changed while it was printed (" + how + ")";
        };
        if (ListProblem problem; reader.next_problem(problem))
            return changed("line " + std::to_string(problem.line) + ": " + problem.message);
        ListedDesign listed;
        while (end_signal() == 0 && row < rows_.last && reader.next_design(listed)) {
            if (!rows_.holds(++row)) continue;
            if (!each(listed, row)) return {};
        }
        if (at_end && row < rows_.last && end_signal() == 0) return changed("fewer rows");
    }
    return {};
}

int BatchRun::print_job() {
    if (rows_.count() == 0)
        return say(batch_printed, "no rows to print" + shard_text() + "; nothing printed");
    const std::unique_ptr<Printer> printer =
        target_.default_queue
            ? make_cups_printer(target_.default_queue)
            : make_printer(request_.printer, [this] {
                  return PageLook{"", page_foreground, page_background, target_.date};
              });
    const std::unique_ptr<PagesJob> job =
        printer->start_pages(rows_.count(), [] { return end_signal() != 0; });
    PageDrawer drawer;
    JobRows queued(*job, record_, survey_, rows_);
    const std::string where = destination_name();
    const auto failed = [&](const std::string& why) {
        job->cancel();  // so that what it says went out is all that did
        if (!job->all_or_nothing()) queued.went_out(job->pages_handed_over());
        queued.rest("failed", why);
        if (job->all_or_nothing() && target_.kind == DestinationKind::cups)
            return say(batch_print_failed, "the job of " + certificates(rows_.count()) +
                                               " was not accepted by " + where + ": " + why +
                                               "; nothing printed");
        if (job->all_or_nothing())
            return say(batch_print_failed,
                       where + " was not written: " + why + "; nothing printed");
        return say(batch_print_failed, queued.outcome(where) + ": " + why);
    };

    std::optional<PrintResult> ended;
    const std::string unread = read_rows([&](const ListedDesign& listed, long row) {
        say_folds(listed);
        queued.queued(record_row(listed, row, request_.destination));
        ended = job->add_page(drawer.page(listed.design));
        progress_.printing(queued.count(), rows_.count());
        return !ended;
    });
    if (!unread.empty()) return failed(unread);
    if (ended) return failed(cause_of(*ended));
    const PrintResult result = job->finish();
    if (!result.handed_over) return failed(cause_of(result));
    if (end_signal() != 0) return failed("stopped by a signal");
    std::string done = certificates(rows_.count()) + shard_text() + " printed to " + where;
    const std::string receipt = job->receipt();
    if (!receipt.empty()) done += " (" + receipt + ")";
    // The record names the destination "the CUPS default destination" in every row, and
    // the one it was in the receipt: "office, job 17".
    queued.rest("printed", target_.default_queue && !receipt.empty()
                               ? *target_.default_queue + ", " + receipt
                               : receipt);
    return say(batch_printed, done);
}

}  // namespace kudocard
