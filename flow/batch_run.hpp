// The parts of the batch run (batch.hpp): the run itself (batch_run.cpp), its list
// (batch_list.hpp) and its checks (batch_check.hpp), the printing as one job (batch_job.cpp),
// the printing as a file per row (batch_files.cpp).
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
#include "flow/batch_check.hpp"
#include "flow/batch_list.hpp"
#include "flow/batch_progress.hpp"
#include "flow/batch_record.hpp"
#include "flow/batch_rows.hpp"

namespace kudocard {

std::string certificates(long n);
// A row as the record has it.
RecordRow record_row(const ListedDesign& listed, long row, std::string where);

// One run of the batch: the list checked whole, the destination checked (BatchCheck), then
// the rows printed by one of the two ways (print_as_job, print_as_files), which take from the
// run what they share through its public part.
class BatchRun {
public:
    BatchRun(const BatchRequest& request, const BatchPrinters& printers, std::FILE* messages);
    int run();

    // The second reading: each row of the shard in turn, while each returns true. Why the
    // reading stopped short (the list unreadable, or changed since the check), else empty.
    using RowHandler = std::function<bool(const ListedDesign& listed, long row)>;
    std::string read_rows(const RowHandler& each);
    // The file of a row, for a file per row.
    std::string row_file(const ListedDesign& listed, long row) const {
        return check_.row_file(listed, row);
    }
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
    int say(int status, const std::string& message) { return list_.say(status, message); }
    // "list.csv:7: message".
    void say_at(long line, const std::string& message) const { list_.say_at(line, message); }

    const BatchRequest& request() const { return request_; }
    const BatchPrinters& printers() const { return printers_; }
    BatchRecord& record() { return record_; }
    ProgressLine& progress() { return list_.progress(); }
    const Survey& survey() const { return check_.survey(); }
    RowRange rows() const { return check_.rows(); }
    // What the PDFs say they were made: the list's date, so the same list makes the same
    // bytes.
    std::int64_t date() const { return date_; }
    // The CUPS default destination as the check found it ("office", "office/draft"): the job
    // goes there, so that what the check said is where the pages go.
    const std::optional<std::string>& default_queue() const { return check_.default_queue(); }

private:
    int say_dry_run() const;

    const BatchRequest& request_;
    const BatchPrinters& printers_;
    BatchList list_;
    BatchRecord record_;
    const std::optional<NameTemplate> per_row_;  // a file for each row, named so
    std::int64_t date_ = -1;
    BatchCheck check_;
};

// The rows of the run into one job of pages (batch_job.cpp), or each into a file of its
// own (batch_files.cpp). The exit status.
int print_as_job(BatchRun& run);
int print_as_files(BatchRun& run);

}  // namespace kudocard
