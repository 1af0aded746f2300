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
    JobRows(PagesJob& job, BatchRecord& record, RowRange rows)
        : job_(job), record_(record), rows_(rows) {}

    void queued(const RecordRow& row) {
        record_.hold(row);
        ++queued_;
        if (!job_.all_or_nothing()) went_out(job_.pages_handed_over());
    }
    long count() const { return queued_; }

    // The rows handed over so far are printed (a file keeps them whatever comes next).
    void went_out(long handed) {
        if (handed > released_) record_.release(handed - released_, "printed", "");
        released_ = std::max(released_, handed);
    }
    // The rows not yet recorded, all with one outcome.
    void rest(const std::string& status, const std::string& detail) {
        record_.release(record_.held(), status, detail);
        released_ = queued_;
    }
    // After a job that ended before its time and keeps what it handed over: the row that
    // failed (none when the run was stopped), the others queued not tried.
    void failed(bool stopped, const std::string& why) {
        went_out(job_.pages_handed_over());
        if (!stopped && released_ < queued_) {
            record_.release(1, "failed", why);
            ++released_;
        }
        rest("not tried", why);
    }

    // What went out and what did not, for a job that ended before its time.
    RowsOutcome outcome(bool stopped) const {
        RowsOutcome o;
        const long sent = job_.pages_handed_over();
        for (long row = rows_.first; row < rows_.first + sent; ++row) o.out.add(row);
        long next = rows_.first + sent;
        if (!stopped && next <= rows_.last) o.failed.add(next++);
        o.not_tried = {next, rows_.last};
        return o;
    }

private:
    PagesJob& job_;
    BatchRecord& record_;
    RowRange rows_;
    long queued_ = 0;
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
    JobRows queued(*job, run.record(), rows);
    const std::string where = run.destination_name();
    // A stop (a signal, the list changed, the record failed) fails no row of its own.
    bool stopped = false;
    const auto failed = [&](const std::string& why) {
        job->cancel();  // so that what it says went out is all that did
        if (job->all_or_nothing()) queued.rest("failed", why);
        else queued.failed(stopped || end_signal() != 0, why);
        if (job->all_or_nothing() && to_queue && end_signal() != 0)
            return run.say(batch_print_failed, "the job of " + certificates(rows.count()) + " to " +
                                                   where +
                                                   " was cancelled (stopped by a signal); "
                                                   "nothing printed");
        if (job->all_or_nothing() && to_queue)
            return run.say(batch_print_failed, "the job of " + certificates(rows.count()) + " to " +
                                                   where + " failed: " + why + "; nothing printed");
        if (job->all_or_nothing())
            return run.say(batch_print_failed,
                           where + " was not written: " + why + "; nothing printed");
        return run.say(batch_print_failed,
                       outcome_text(queued.outcome(stopped || end_signal() != 0), where, why) +
                           run.record_note(why));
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
    stopped = !unread.empty();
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
