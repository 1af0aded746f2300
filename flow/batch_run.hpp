// The parts of the batch run (batch.hpp): the check, the printing as one job, the printing
// as a file per row. One run of the batch is one BatchRun.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "design/design_list.hpp"
#include "design/row_names.hpp"
#include "flow/batch.hpp"
#include "flow/batch_progress.hpp"
#include "flow/batch_record.hpp"
#include "print/printer.hpp"
#include "system/list_input.hpp"

namespace kudocard {

// What the first reading finds.
struct Survey {
    long designs = 0;
    long problems = 0;
    bool counted_all = true;
    long first_line = 0, last_line = 0;
    std::string first_name, last_name;
};

// The rows a shard prints: from first to last (from 1), none when last < first.
struct RowRange {
    long first = 1, last = 0;
    long count() const { return last >= first ? last - first + 1 : 0; }
    bool holds(long row) const { return row >= first && row <= last; }
};
RowRange shard_rows(long rows, long shard, long shards);

// "certificates 3-7 (lines 4-8)"; a line of 0 is not known.
std::string row_range_text(long from, long to, long from_line, long to_line);
std::string certificates(long n);
// The recipient for messages and the record: UTF-8, "(no name)" for none.
std::string name_of(const ListedDesign& listed);

// A row as the record has it.
RecordRow record_row(const ListedDesign& listed, long row, std::string where);

// The lines of the rows queued lately, for saying which went out: a job hands rows over no
// more than a queue's length behind.
class QueuedLines {
public:
    void add(long line);
    long count() const { return count_; }
    // The line of the n-th row queued (from 1), 0 when it is not among those kept.
    long line_of(long n) const;

private:
    static constexpr std::size_t kept = 256;
    std::deque<long> lines_;
    long count_ = 0;
};

class BatchRun {
public:
    BatchRun(const BatchRequest& request, std::FILE* messages);
    int run();

private:
    int start();
    std::optional<int> check();
    void take_checked(DesignListReader& reader);
    void check_name(const ListedDesign& listed);
    std::optional<int> say_problems();
    std::optional<int> check_destination();
    std::optional<int> check_cups_destination();
    std::string destination_name() const;
    int say_dry_run() const;
    std::string shard_text() const;

    // The second reading: each row of the shard in turn, while each returns true. Why the
    // reading stopped short (the list unreadable, or changed since the check), else empty.
    using RowHandler = std::function<bool(const ListedDesign& listed, long row)>;
    std::string read_rows(const RowHandler& each);
    // batch_job.cpp: every row into one job of pages.
    int print_job();
    // batch_files.cpp: each row to a file of its own.
    int print_files();
    std::string row_file(const ListedDesign& listed, long row) const;

    void say_folds(const ListedDesign& listed) const;
    int say(int status, const std::string& message);

    const BatchRequest& request_;
    const std::string list_name_;
    std::FILE* messages_;
    ListInput input_;
    ProgressLine progress_;
    BatchRecord record_;
    // Where the rows go.
    struct Target {
        std::optional<NameTemplate> per_row;  // a file for each row, named so
        DestinationKind kind = DestinationKind::cups;
        std::int64_t date = -1;  // what the PDFs say they were made
        // The CUPS default destination as the check found it ("office", "office/draft"): the
        // job goes there, so that what the check said is where the pages go.
        std::optional<std::string> default_queue;
    };
    Target target_;
    Survey survey_;
    RowRange rows_;
    // The rows' names so far and the row and line of each, for a name given twice.
    std::unordered_map<std::string, std::pair<long, long>> names_;
};

}  // namespace kudocard
