// The batch's rows each to a file of its own, named by the destination's placeholders: a few
// files are written at once, each on a thread of its own, and their outcomes taken in the
// rows' order, so that the record and the messages keep it.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "flow/batch_page.hpp"
#include "flow/batch_run.hpp"
#include "output/certificate_commands.hpp"
#include "system/end_signals.hpp"

namespace kudocard {
namespace {

// One row on its way: its file being written, or skipped (no job).
struct RowFile {
    RecordRow row;
    std::unique_ptr<Printer> printer;
    std::unique_ptr<PrintJob> job;
    bool found = false;  // there already, printed by an earlier run that did not record it
    std::string unprintable = {};  // why it is left out (--skip-unprintable), else empty
};

std::size_t files_at_once() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

// The rows' outcomes in order, and what the messages say of them.
class FileRows {
public:
    FileRows(BatchRecord& record, RowRange rows)
        : record_(record), rows_(rows), last_taken_(rows.first - 1) {}

    void add(RowFile file) { flight_.push_back(std::move(file)); }
    bool full() const { return flight_.size() >= files_at_once(); }

    // Takes the outcomes of the oldest rows: of those ended, or (wait) of as many as it
    // takes to make room. False once a row has failed.
    bool settle(bool wait) {
        while (!flight_.empty()) {
            RowFile& oldest = flight_.front();
            std::optional<PrintResult> result = oldest.job ? oldest.job->poll() : PrintResult{};
            if (!result && !wait) return failure_.empty();
            if (!result) {
                if (end_signal() != 0 || !failure_.empty()) oldest.job->cancel();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            take(oldest, *result);
            flight_.pop_front();
            if (wait && !full() && failure_.empty() && end_signal() == 0) return true;
        }
        return failure_.empty();
    }

    // Every row still on its way, its outcome taken.
    void finish() {
        while (!flight_.empty()) settle(true);
    }

    long printed() const { return outcome_.out.count(); }
    long skipped() const { return outcome_.skipped.count(); }
    const RowSet& left_out() const { return left_out_; }
    const std::string& failure() const { return failure_; }
    const std::string& first_path() const { return first_path_; }
    const std::string& last_path() const { return last_path_; }
    // What became of the rows: those after the last one taken were not tried.
    RowsOutcome outcome() const {
        RowsOutcome o = outcome_;
        o.not_tried = {last_taken_ + 1, rows_.last};
        return o;
    }

private:
    void take(const RowFile& file, const PrintResult& result) {
        last_taken_ = file.row.row;
        if (!file.unprintable.empty()) {
            record_.add(file.row, "failed",
                        "not printed (--skip-unprintable): " + file.unprintable);
            outcome_.failed.add(file.row.row);
            left_out_.add(file.row.row);
            return;
        }
        if (!file.job) {
            record_.add(file.row, file.found ? "printed" : "skipped",
                        file.found ? file.row.note : "already there");
            outcome_.skipped.add(file.row.row);
            return;
        }
        // A row cancelled by a signal was not tried through.
        if (!result.handed_over && end_signal() != 0 && failure_.empty()) {
            record_.add(file.row, "not tried", cause_of(result));
            last_taken_ = file.row.row - 1;
            return;
        }
        if (!result.handed_over) {
            record_.add(file.row, "failed", cause_of(result));
            outcome_.failed.add(file.row.row);
            if (failure_.empty()) failure_ = cause_of(result);
            return;
        }
        record_.add(file.row, "printed", file.row.note);
        if (outcome_.out.count() == 0) first_path_ = file.row.destination;
        outcome_.out.add(file.row.row);
        last_path_ = file.row.destination;
    }

    BatchRecord& record_;
    RowRange rows_;
    std::deque<RowFile> flight_;
    RowsOutcome outcome_;
    RowSet left_out_;
    long last_taken_ = 0;
    std::string failure_, first_path_, last_path_;
};

bool file_is_there(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int print_as_files(BatchRun& run) {
    const RowRange rows = run.rows();
    BatchRecord& record = run.record();
    if (rows.count() == 0)
        return run.say(batch_printed, "no rows to print" + run.shard_text() + "; nothing printed");
    PageDrawer drawer;
    FileRows files(record, rows);
    long done = 0;
    const std::string unread = run.read_rows([&](const ListedDesign& listed, long row) {
        if (!listed.unprintable.empty()) {
            files.add({record_row(listed, row, ""), nullptr, nullptr, false, listed.unprintable});
            run.progress().printing(++done, rows.count());
            return files.settle(files.full());
        }
        RowFile file{record_row(listed, row, run.row_file(listed, row)), nullptr, nullptr};
        const bool there = run.request().resume && file_is_there(file.row.destination);
        if (there && record.had_rows() && !record.printed_before(file.row.destination)) {
            // Made whole by a run that ended before it could record it.
            file.row.note = "found whole, made by an earlier run that ended before its record";
            file.found = true;
        } else if (!there) {
            run.say_folds(listed);
            file.printer = run.printers().row(
                file.row.destination,
                {certificate_title(listed.design), page_foreground, page_background, run.date()});
            file.job = file.printer->start(drawer.page(listed.design));
        }
        files.add(std::move(file));
        run.progress().printing(++done, rows.count());
        return files.settle(files.full());
    });
    files.finish();
    if (!unread.empty() || !files.failure().empty() || end_signal() != 0) {
        const std::string why = !files.failure().empty() ? files.failure()
                                : !unread.empty()        ? unread
                                                         : "stopped by a signal";
        return run.say(
            batch_print_failed,
            outcome_text(files.outcome(), run.request().destination, why) + run.record_note(why));
    }
    std::string summary = certificates(files.printed()) + run.shard_text() + " printed to " +
                          run.request().destination;
    if (files.printed() == 1) summary += " (" + files.first_path() + ")";
    if (files.printed() > 1)
        summary += " (files " + files.first_path() + " to " + files.last_path() + ")";
    if (files.skipped() > 0)
        summary += "; " + std::to_string(files.skipped()) + " there already, skipped (--resume)";
    summary += run.unprintable_note(files.left_out());
    return run.say(files.left_out().count() > 0 ? batch_print_failed : batch_printed, summary);
}

}  // namespace kudocard
