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
    if (listed.design.recipient.empty()) return "(no name)";
    return cp437_to_utf8(listed.design.recipient);
}

std::string row_range_text(long from, long to, long from_line, long to_line) {
    if (from == to)
        return "certificate " + std::to_string(from) +
               (from_line > 0 ? " (line " + std::to_string(from_line) + ")" : "");
    std::string text = "certificates " + std::to_string(from) + "-" + std::to_string(to);
    if (from_line > 0 && to_line > 0)
        text += " (lines " + std::to_string(from_line) + "-" + std::to_string(to_line) + ")";
    return text;
}

void RowSet::add(long row) {
    if (!runs_.empty() && runs_.back().second == row) return;
    if (!runs_.empty() && runs_.back().second + 1 == row) runs_.back().second = row;
    else runs_.emplace_back(row, row);
    ++count_;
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

void QueuedLines::add(long line) {
    lines_.push_back(line);
    if (lines_.size() > kept) lines_.pop_front();
    ++count_;
}

long QueuedLines::line_of(long n) const {
    const long first = count_ - static_cast<long>(lines_.size()) + 1;
    if (n < first || n > count_) return 0;
    return lines_[static_cast<std::size_t>(n - first)];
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
