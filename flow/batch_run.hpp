// The parts of the batch run (batch.hpp): the run itself (batch_run.cpp), the printing as
// one job (batch_job.cpp), the printing as a file per row (batch_files.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "design/design_list.hpp"
#include "design/row_names.hpp"
#include "flow/batch.hpp"
#include "flow/batch_names.hpp"
#include "flow/batch_paths.hpp"
#include "flow/batch_problems.hpp"
#include "flow/batch_progress.hpp"
#include "flow/batch_record.hpp"
#include "flow/batch_rows.hpp"
#include "system/list_input.hpp"

namespace kudocard {

// What the first reading finds.
struct Survey {
    long designs = 0;
    long problems = 0;
    RowSet unprintable;  // the rows --skip-unprintable leaves out
    bool counted_all = true;
    long first_line = 0, last_line = 0;
    std::string first_name, last_name;
};

std::string certificates(long n);
// The recipient for messages and the record: UTF-8 as the list wrote it (not folded),
// "(no name)" for none.
std::string name_of(const ListedDesign& listed);

// A row as the record has it.
RecordRow record_row(const ListedDesign& listed, long row, std::string where);

// One run of the batch: the list checked whole, the destination checked, then the rows
// printed by one of the two ways (print_as_job, print_as_files), which take from the run
// what they share through its public part.
class BatchRun {
public:
    BatchRun(const BatchRequest& request, const BatchPrinters& printers, std::FILE* messages);
    int run();

    // The second reading: each row of the shard in turn, while each returns true. Why the
    // reading stopped short (the list unreadable, or changed since the check), else empty.
    using RowHandler = std::function<bool(const ListedDesign& listed, long row)>;
    std::string read_rows(const RowHandler& each);
    // The file of a row, for a file per row.
    std::string row_file(const ListedDesign& listed, long row) const;
    // "office, the CUPS default destination" once the check has found it; else as given.
    std::string destination_name() const;
    // " (rows 3-4 of 8, shard 2/4)", empty for a run of every row.
    std::string shard_text() const;
    void say_folds(const ListedDesign& listed) const;
    // A row left out by --skip-unprintable: its record line, failed with the reason.
    void record_unprintable(const ListedDesign& listed, long row, const std::string& where);
    // "; rows 3 and 7 not printed: ..." for the rows left out, else empty.
    std::string unprintable_note(const RowSet& rows) const;
    // "; the record R: why: nothing recorded from row N on" once the record has failed,
    // else empty, as it is when said is that already.
    std::string record_note(const std::string& said = {}) const;
    // The message on its own line, the progress line taken away first; returns status.
    int say(int status, const std::string& message);
    // "list.csv:7: message".
    void say_at(long line, const std::string& message) const;

    const BatchRequest& request() const { return request_; }
    const BatchPrinters& printers() const { return printers_; }
    BatchRecord& record() { return record_; }
    ProgressLine& progress() { return progress_; }
    const Survey& survey() const { return survey_; }
    RowRange rows() const { return rows_; }
    // What the PDFs say they were made: the list's date, so the same list makes the same
    // bytes.
    std::int64_t date() const { return date_; }
    // The CUPS default destination as the check found it ("office", "office/draft"): the job
    // goes there, so that what the check said is where the pages go.
    const std::optional<std::string>& default_queue() const { return default_queue_; }

private:
    // Each problem and each design of one reading of the list, in the list's order, while
    // each returns true.
    struct ListSteps {
        std::function<bool(const ListProblem&)> problem;
        std::function<bool(const ListedDesign&)> design;
        std::function<void()> chunk;  // after each chunk read, when set
    };
    // One reading of the list from where its input stands. Why it could not be read, else
    // empty; a reading stopped by a step or an ending signal is no failure.
    std::string read_list(const ListSteps& steps);

    int start();
    std::optional<int> check_clashes();
    std::optional<int> check();
    void take_design(const ListedDesign& listed);
    void check_name(const ListedDesign& listed, const std::string& path);
    void check_row_clash(const ListedDesign& listed, const std::string& path);
    void say_clashes();
    std::optional<int> say_problems();
    std::optional<int> check_destination();
    std::optional<int> check_cups_destination();
    std::optional<int> check_record();
    std::optional<int> check_pictures();
    int say_dry_run() const;

    const BatchRequest& request_;
    const BatchPrinters& printers_;
    const std::string list_name_;
    std::FILE* messages_;
    ListInput input_;
    ProgressLine progress_;
    BatchRecord record_;
    std::optional<NameTemplate> per_row_;  // a file for each row, named so
    std::int64_t date_ = -1;
    std::optional<std::string> default_queue_;
    Survey survey_;
    RowRange rows_;
    // The rows' names, as a case-blind disk sees them, for a name given twice.
    NameClashes names_;
    std::string names_failure_;
    ListProblems problems_;
    long problems_said_ = 0;
    // What a row's file may not be: the list (as given and with its links followed) and the
    // record, those of them in the rows' directory.
    struct Kept {
        DiskEntry entry;
        std::string what;  // "the list", "the record"
    };
    std::vector<Kept> kept_;
    std::optional<DiskEntry::Identity> rows_directory_;
    // The rows whose file is there already (--resume).
    RowSet there_;
};

// The rows of the run into one job of pages (batch_job.cpp), or each into a file of its
// own (batch_files.cpp). The exit status.
int print_as_job(BatchRun& run);
int print_as_files(BatchRun& run);

}  // namespace kudocard
