// The first reading of a batch run's list, and every check before its first page: the list's
// problems and the rows' names; the list, the record and the destination as files none may
// be written over; the destination as the run will find it. The same checks for a dry run
// and a real one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "design/design_list.hpp"
#include "design/row_names.hpp"
#include "flow/batch.hpp"
#include "flow/batch_list.hpp"
#include "flow/batch_names.hpp"
#include "flow/batch_paths.hpp"
#include "flow/batch_problems.hpp"
#include "flow/batch_row_files.hpp"
#include "flow/batch_rows.hpp"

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

class BatchCheck {
public:
    // per_row: the name of each row's file, for a file per row.
    BatchCheck(const BatchRequest& request, const BatchPrinters& printers, BatchList& list,
               const std::optional<NameTemplate>& per_row)
        : request_(request),
          printers_(printers),
          list_(list),
          per_row_(per_row),
          problems_(list.messages(), list.name(), request.skip_unprintable) {}

    // The list open and checked, the destination ready: -1 when the run goes on, else the
    // status to end with.
    int run();

    const Survey& survey() const { return survey_; }
    // The rows of the run's shard.
    RowRange rows() const { return rows_; }
    // The CUPS default destination as the check found it ("office", "office/draft").
    const std::optional<std::string>& default_queue() const { return default_queue_; }
    // The rows whose file is there already (--resume).
    const RowSet& there() const { return there_; }
    // The file of a row, for a file per row.
    std::string row_file(const ListedDesign& listed, long row) const;

private:
    std::optional<int> check_clashes();
    std::optional<int> check();
    void take_design(const ListedDesign& listed);
    void check_row_clash(const ListedDesign& listed, const std::string& path);
    void say_clashes();
    std::optional<int> say_problems();
    std::optional<int> check_destination();
    std::optional<int> check_cups_destination();
    std::optional<int> check_record();
    std::optional<int> check_pictures();

    const BatchRequest& request_;
    const BatchPrinters& printers_;
    BatchList& list_;
    const std::optional<NameTemplate>& per_row_;
    Survey survey_;
    RowRange rows_;
    std::optional<std::string> default_queue_;
    RowFileChecks files_;  // what the rows' files may not be
    ListProblems problems_;
    long problems_said_ = 0;
    RowSet there_;
};

}  // namespace kudocard
