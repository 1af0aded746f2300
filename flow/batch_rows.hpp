// The rows of a batch run: a shard's range of them, a set of them kept as runs, and what
// became of them, said as ranges ("rows 1-24 and 26").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kudocard {

// The rows a shard prints: from first to last (from 1), none when last < first.
struct RowRange {
    long first = 1, last = 0;
    long count() const { return last >= first ? last - first + 1 : 0; }
    bool holds(long row) const { return row >= first && row <= last; }
};
RowRange shard_rows(long rows, long shard, long shards);

// Rows as runs of consecutive numbers, added in ascending order: as small as the runs are
// few, whatever the rows' count.
class RowSet {
public:
    void add(long row);
    bool contains(long row) const;
    long count() const { return count_; }
    // How many of the rows are in range.
    long count_in(RowRange range) const;
    // "1-24 and 26", "3, 5-9 and 12"; empty for none.
    std::string text() const;

private:
    std::vector<std::pair<long, long>> runs_;
    long count_ = 0;
};

// What became of a run's rows, for a run that ended before its time.
struct RowsOutcome {
    RowSet out, failed, skipped;
    RowRange not_tried;  // the rows after the last one tried
};
// "rows 1-24 and 26 went out to D; 25 and 27-32 failed: why; 33-3000 were not tried"
std::string outcome_text(const RowsOutcome& rows, const std::string& where, const std::string& why);

}  // namespace kudocard
