// The batch run under the ending signals of system/ (the run itself in batch_run.cpp), and
// what its parts say alike: rows, ranges of rows, shards.
#include "flow/batch.hpp"

#include <algorithm>
#include <cstdlib>

#include "console/cp437.hpp"
#include "flow/batch_run.hpp"
#include "system/end_signals.hpp"

namespace kudocard {

RowRange shard_rows(long rows, long shard, long shards) {
    const auto edge = [&](long k) {
        return static_cast<long>(static_cast<long long>(rows) * k / shards);
    };
    return {edge(shard - 1) + 1, edge(shard)};
}

std::string certificates(long n) {
    return std::to_string(n) + (n == 1 ? " certificate" : " certificates");
}

std::string name_of(const ListedDesign& listed) {
    if (!listed.listed_recipient.empty()) return listed.listed_recipient;
    if (listed.design.recipient.empty()) return "(no name)";
    return cp437_to_utf8(listed.design.recipient);
}

void RowSet::add(long row) {
    if (!runs_.empty() && runs_.back().second == row) return;
    if (!runs_.empty() && runs_.back().second + 1 == row) runs_.back().second = row;
    else runs_.emplace_back(row, row);
    ++count_;
}

bool RowSet::contains(long row) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), row,
                                        [](long r, const auto& run) { return r < run.first; });
    return after != runs_.begin() && std::prev(after)->second >= row;
}

long RowSet::count_in(RowRange range) const {
    long n = 0;
    for (const auto& [from, to] : runs_) {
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
    tell();
    return text;
}

std::string batch_request_problem(const BatchRequest& request) {
    const TemplateReading reading = read_name_template(request.printer.value_or(""));
    if (!reading.error.empty()) return "--printer " + *request.printer + ": " + reading.error;
    const bool per_row = reading.name_template.has_value();
    if (per_row && request.outlet == BatchOutlet::queue)
        return "--printer " + *request.printer +
               ": a file for each row needs a path (ending in .pdf, .png or .txt, or starting "
               "with ./ or /), not a CUPS destination";
    if (request.resume && !per_row)
        return "--resume needs a file for each row: a --printer path with a placeholder, "
               "such as out/{row}-{recipient}.pdf";
    if (request.keep_blanks && !per_row)
        return "--keep-blanks goes with a --printer path with a placeholder";
    // One picture's pages are numbered in turn: a row skipped would shift the rest.
    if (request.skip_unprintable && !per_row && request.outlet == BatchOutlet::pictures)
        return "--skip-unprintable to pictures needs a picture per row: --printer with {row}, "
               "such as out/{row}.png";
    return {};
}

RecordRow record_row(const ListedDesign& listed, long row, std::string where) {
    std::string note;
    if (!listed.folded.empty()) note = "folded " + listed.folded;
    return {listed.line, row, name_of(listed), std::move(where), std::move(note)};
}

int run_batch(const BatchRequest& request, const BatchPrinters& printers, std::FILE* messages) {
    const EndSignals signals;
    const int status = BatchRun(request, printers, messages).run();
    if (const int number = end_signal(); number != 0) {
        std::fflush(messages);
        end_as_killed_by(number);
    }
    return status;
}

}  // namespace kudocard
