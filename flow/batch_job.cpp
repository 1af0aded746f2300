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

    // A row left out (--skip-unprintable): no page of the job.
    void left_out(long row) { left_out_.add(row); }
    const RowSet& left_out() const { return left_out_; }

    // What went out and what did not, for a job that ended before its time: the pages
    // handed over are the first rows not left out.
    RowsOutcome outcome(bool stopped) const {
        RowsOutcome o;
        long sent = job_.pages_handed_over();
        long row = rows_.first;
        for (; row <= rows_.last && (sent > 0 || left_out_.contains(row)); ++row) {
            if (left_out_.contains(row)) o.failed.add(row);
            else if (sent-- > 0) o.out.add(row);
        }
        if (!stopped && row <= rows_.last) o.failed.add(row++);
        o.not_tried = {row, rows_.last};
        return o;
    }

private:
    PagesJob& job_;
    BatchRecord& record_;
    RowRange rows_;
    RowSet left_out_;
    long queued_ = 0;
    long released_ = 0;
};

// The job taken back, its rows recorded, and what is said of a job that ended before its
// time. stopped: by a signal, the list changed or the record failed, which fail no row.
int say_job_failed(BatchRun& run, PagesJob& job, JobRows& queued, bool stopped,
                   const std::string& why) {
    job.cancel();  // so that what it says went out is all that did
    stopped = stopped || end_signal() != 0;
    const std::string where = run.destination_name();
    const std::string all = "the job of " + certificates(run.rows().count()) + " to " + where;
    if (job.all_or_nothing()) queued.rest("failed", why);
    else queued.failed(stopped, why);
    if (job.all_or_nothing() && run.request().outlet == BatchOutlet::queue) {
        if (end_signal() != 0)
            return run.say(batch_print_failed,
                           all + " was cancelled (stopped by a signal); nothing printed");
        return run.say(batch_print_failed, all + " failed: " + why + "; nothing printed");
    }
    if (job.all_or_nothing())
        return run.say(batch_print_failed,
                       where + " was not written: " + why + "; nothing printed");
    return run.say(batch_print_failed,
                   outcome_text(queued.outcome(stopped), where, why) + run.record_note(why));
}

}  // namespace

int print_as_job(BatchRun& run) {
    const RowRange rows = run.rows();
    if (rows.count() == 0)
        return run.say(batch_printed, "no rows to print" + run.shard_text() + "; nothing printed");
    const std::unique_ptr<Printer> printer =
        run.printers().job(run.default_queue(), [date = run.date()] {
            return PageLook{"", page_foreground, page_background, date};
        });
    // The rows --skip-unprintable leaves out are no pages of it.
    const long pages = rows.count() - run.survey().unprintable.count_in(rows);
    const std::unique_ptr<PagesJob> job = printer->start_pages(
        {pages, rows.first, run.survey().designs}, [] { return end_signal() != 0; });
    PageDrawer drawer;
    JobRows queued(*job, run.record(), rows);
    const auto failed = [&](const std::string& why, bool stopped = false) {
        return say_job_failed(run, *job, queued, stopped, why);
    };

    std::optional<PrintResult> ended;
    const std::string unread = run.read_rows([&](const ListedDesign& listed, long row) {
        if (!listed.unprintable.empty()) {
            run.record_unprintable(listed, row, run.request().destination);
            queued.left_out(row);
            return true;
        }
        run.say_folds(listed);
        queued.queued(record_row(listed, row,
                                 run.request().outlet == BatchOutlet::pictures
                                     ? run.printers().picture(row, run.survey().designs)
                                     : run.request().destination));
        ended = job->add_page(drawer.page(listed.design));
        run.progress().printing(queued.count(), rows.count());
        return !ended;
    });
    if (!unread.empty()) return failed(unread, true);
    if (ended) return failed(cause_of(*ended));
    const PrintResult result = job->finish();
    if (!result.handed_over) return failed(cause_of(result));
    if (end_signal() != 0) return failed("stopped by a signal");
    std::string done = certificates(rows.count() - queued.left_out().count()) + run.shard_text() +
                       " printed to " + run.destination_name();
    const std::string receipt = job->receipt();
    if (!receipt.empty()) done += " (" + receipt + ")";
    done += run.unprintable_note(queued.left_out());
    // The record names the destination "the CUPS default destination" in every row, and
    // the one it was in the receipt: "office, job 17".
    queued.rest("printed", run.default_queue() && !receipt.empty()
                               ? *run.default_queue() + ", " + receipt
                               : receipt);
    return run.say(queued.left_out().count() > 0 ? batch_print_failed : batch_printed, done);
}

}  // namespace kudocard
