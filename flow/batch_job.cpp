// The batch's rows into one job of pages: one CUPS job, one PDF, one picture each, or the
// pages appended to a file. The second reading of the list, each row's page drawn and
// queued as it is read.
#include <algorithm>

#include "flow/batch_page.hpp"
#include "flow/batch_run.hpp"
#include "output/certificate_commands.hpp"
#include "system/end_signals.hpp"

namespace kudocard {
namespace {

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

int print_as_job(BatchRun& run) {
    const RowRange rows = run.rows();
    if (rows.count() == 0)
        return run.say(batch_printed, "no rows to print" + run.shard_text() + "; nothing printed");
    const std::unique_ptr<Printer> printer =
        run.printers().job(run.default_queue(), [date = run.date()] {
            return PageLook{"", page_foreground, page_background, date};
        });
    const std::unique_ptr<PagesJob> job = printer->start_pages(
        {rows.count(), rows.first, run.survey().designs}, [] { return end_signal() != 0; });
    const bool to_queue = run.request().outlet == BatchOutlet::queue;
    PageDrawer drawer;
    JobRows queued(*job, run.record(), run.survey(), rows);
    const std::string where = run.destination_name();
    const auto failed = [&](const std::string& why) {
        job->cancel();  // so that what it says went out is all that did
        if (!job->all_or_nothing()) queued.went_out(job->pages_handed_over());
        queued.rest("failed", why);
        if (job->all_or_nothing() && to_queue)
            return run.say(batch_print_failed, "the job of " + certificates(rows.count()) +
                                                   " was not accepted by " + where + ": " + why +
                                                   "; nothing printed");
        if (job->all_or_nothing())
            return run.say(batch_print_failed,
                           where + " was not written: " + why + "; nothing printed");
        return run.say(batch_print_failed, queued.outcome(where) + ": " + why);
    };

    std::optional<PrintResult> ended;
    const std::string unread = run.read_rows([&](const ListedDesign& listed, long row) {
        run.say_folds(listed);
        queued.queued(record_row(listed, row,
                                 run.request().outlet == BatchOutlet::pictures
                                     ? run.printers().picture(row, run.survey().designs)
                                     : run.request().destination));
        ended = job->add_page(drawer.page(listed.design));
        run.progress().printing(queued.count(), rows.count());
        return !ended;
    });
    if (!unread.empty()) return failed(unread);
    if (ended) return failed(cause_of(*ended));
    const PrintResult result = job->finish();
    if (!result.handed_over) return failed(cause_of(result));
    if (end_signal() != 0) return failed("stopped by a signal");
    std::string done = certificates(rows.count()) + run.shard_text() + " printed to " + where;
    const std::string receipt = job->receipt();
    if (!receipt.empty()) done += " (" + receipt + ")";
    // The record names the destination "the CUPS default destination" in every row, and
    // the one it was in the receipt: "office, job 17".
    queued.rest("printed", run.default_queue() && !receipt.empty()
                               ? *run.default_queue() + ", " + receipt
                               : receipt);
    return run.say(batch_printed, done);
}

}  // namespace kudocard
