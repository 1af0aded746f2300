/*
 * Does the arithmetic on row numbers for a batch: splits the list into shards, stores sets of rows
 * as runs, and words the outcome of a run that stopped early. RowSet keeps its runs sorted only
 * because rows are added in ascending order; contains() and text() rely on that.
 */
#include "flow/batch_rows.hpp"

#include <algorithm>
#include <iterator>

namespace kudocard {

RowRange shard_rows(long rows, long shard, long shards) {
    const auto edge = [&](long k) {
        // Each shard starts one past the edge before it, so no row is lost or doubled: 10 rows in
        // 3 shards have the edges 0, 3, 6 and 10, giving 1-3, 4-6 and 7-10. With more shards than
        // rows some ranges are empty.
        return static_cast<long>(static_cast<long long>(rows) * k / shards);
    };
    return {edge(shard - 1) + 1, edge(shard)};
}

void RowSet::add(long row) {
    // Adding the latest row again changes neither the runs nor the count.
    if (!runs_.empty() && runs_.back().second == row) return;
    if (!runs_.empty() && runs_.back().second + 1 == row) runs_.back().second = row;
    else runs_.emplace_back(row, row);
    ++count_;
}

bool RowSet::contains(long row) const {
    // Only the run before the first one starting past row can hold it: with 1-24 and 26, row 25 is
    // checked against 1-24 and not found.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), row,
                                        [](long r, const auto& run) { return r < run.first; });
    return after != runs_.begin() && std::prev(after)->second >= row;
}

long RowSet::count_in(RowRange range) const {
    long n = 0;
    for (const auto& [from, to] : runs_) {
        // Each run is clipped to the range; one wholly outside ends up with last below first.
        const long first = std::max(from, range.first), last = std::min(to, range.last);
        if (last >= first) n += last - first + 1;
    }
    return n;
}

std::string RowSet::text() const {
    std::string out;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (i > 0) out += i + 1 == runs_.size() ? " and " : ", ";
        const auto& [from, to] = runs_[i];
        out += std::to_string(from);
        if (to > from) out.append("-").append(std::to_string(to));
    }
    return out;
}

namespace {

// "row 5" / "rows 1-3 and 5", after a RowSet's text.
std::string rows_named(const RowSet& rows, bool first) {
    if (!first) return rows.text();
    return (rows.count() == 1 ? "row " : "rows ") + rows.text();
}

}  // namespace

std::string outcome_text(const RowsOutcome& rows, const std::string& where,
                         const std::string& why) {
    std::string text = rows.out.count() == 0 ? "no row went out to " + where
                                             : rows_named(rows.out, true) + " went out to " + where;
    bool told = false;  // why is said once, after what it explains
    const auto tell = [&] {
        if (told || why.empty()) return;
        text += ": " + why;
        told = true;
    };
    if (rows.failed.count() > 0) {
        text += "; " + rows.failed.text() + " failed";
        tell();
    }
    if (rows.skipped.count() > 0)
        text += "; " + rows.skipped.text() + " there already, skipped (--resume)";
    if (const long n = rows.not_tried.count(); n > 0) {
        text += "; " + std::to_string(rows.not_tried.first);
        if (n > 1) text += "-" + std::to_string(rows.not_tried.last);
        text += n == 1 ? " was not tried" : " were not tried";
    }
    // With no failed rows the reason has not been said yet and closes the text.
    tell();
    return text;
}

}  // namespace kudocard
