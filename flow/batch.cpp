// The batch run: the list checked whole, then its rows printed (batch_job.cpp, or
// batch_files.cpp for a file per row), under the ending signals of system/.
#include "flow/batch.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "console/cp437.hpp"
#include "flow/batch_run.hpp"
#include "system/end_signals.hpp"
#include "system/replaced_file.hpp"

namespace kudocard {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr long problems_shown = 50;

}  // namespace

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
    if (per_row && destination_kind(*request.printer) == DestinationKind::cups)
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

BatchRun::BatchRun(const BatchRequest& request, std::FILE* messages)
    : request_(request),
      list_name_(request.list == "-" ? "(standard input)" : request.list),
      messages_(messages),
      input_(request.spool_limit, !request.dry_run),
      progress_(messages) {
    if (request.printer) {
        target_.per_row = read_name_template(destination_path(*request.printer)).name_template;
        target_.kind = destination_kind(*request.printer);
    }
}

int BatchRun::say(int status, const std::string& message) {
    progress_.end();
    std::fprintf(messages_, "kudocard: %s\n", message.c_str());
    return status;
}

int BatchRun::run() {
    if (const int status = start(); status >= 0) return status;
    // The files are dated by the list, so that the same list makes the same bytes.
    target_.date = input_.modified().value_or(-1);
    if (request_.dry_run) return say_dry_run();
    if (const std::string why = input_.rewind(); !why.empty())
        return say(batch_print_failed,
                   "cannot read " + list_name_ + " again: " + why + "; nothing printed");
    if (!request_.record.empty()) {
        if (const std::string why = record_.open(request_.record, request_.resume); !why.empty())
            return say(batch_bad_input, "cannot write the record " + request_.record + ": " + why +
                                            "; nothing printed");
    }
    const int status = target_.per_row ? print_files() : print_job();
    if (!record_.failure().empty()) {
        say(batch_print_failed, record_.failure());
        return batch_print_failed;
    }
    return status;
}

// Everything before the printing: the list open and checked, the destination ready. -1 when
// the run goes on, else the status to end with.
int BatchRun::start() {
    if (const std::string why = input_.open(request_.list); !why.empty())
        return say(batch_bad_input, "cannot read " + list_name_ + ": " + why);
    if (!request_.appended.empty() && input_.is_read_from(request_.appended))
        return say(batch_bad_input, list_name_ +
                                        " is also the destination: its pages would be added "
                                        "to it; nothing printed");
    if (const std::optional<int> status = check()) return *status;
    rows_ = shard_rows(survey_.designs, request_.shard, request_.shards);
    if (const std::optional<int> status = check_destination()) return *status;
    return -1;
}

// The first reading: every problem, up to problems_shown of them, then their count.
std::optional<int> BatchRun::check() {
    DesignListReader reader(request_.fold);
    std::vector<char> buffer(chunk_size);
    for (;;) {
        std::size_t got = 0;
        if (const std::string why = input_.read(buffer, got); !why.empty())
            return say(batch_bad_input, "cannot read " + list_name_ + ": " + why);
        if (got == 0) break;
        reader.feed({buffer.data(), got});
        take_checked(reader);
        progress_.checking(input_.bytes_read(), input_.size());
    }
    if (end_signal() != 0) return say(batch_print_failed, "stopped by a signal; nothing printed");
    reader.finish();
    take_checked(reader);
    survey_.counted_all = reader.counted_all();
    progress_.end();
    return say_problems();
}

void BatchRun::take_checked(DesignListReader& reader) {
    ListProblem problem;
    while (reader.next_problem(problem)) {
        if (survey_.problems++ < problems_shown) {
            progress_.end();
            std::fprintf(messages_, "%s:%ld: %s\n", list_name_.c_str(), problem.line,
                         problem.message.c_str());
        }
    }
    ListedDesign listed;
    while (reader.next_design(listed)) {
        if (survey_.designs++ == 0) {
            survey_.first_line = listed.line;
            survey_.first_name = name_of(listed);
        }
        survey_.last_line = listed.line;
        survey_.last_name = name_of(listed);
        if (target_.per_row) check_name(listed);
    }
}

// Two rows that would write one file: the later is a problem of the list. A name with the
// row's number in it is the row's alone.
void BatchRun::check_name(const ListedDesign& listed) {
    for (const NamePiece& piece : target_.per_row->pieces)
        if (piece.field == Placeholder::row) return;
    const std::string path = row_file(listed, survey_.designs);
    const auto [known, added] = names_.try_emplace(path, survey_.designs, listed.line);
    if (added) return;
    if (survey_.problems++ < problems_shown) {
        progress_.end();
        std::fprintf(messages_, "%s:%ld: %s is also row %ld's (line %ld)\n", list_name_.c_str(),
                     listed.line, path.c_str(), known->second.first, known->second.second);
    }
}

std::optional<int> BatchRun::say_problems() {
    names_.clear();
    if (survey_.problems == 0) return std::nullopt;
    if (survey_.problems > problems_shown)
        std::fprintf(messages_, "%s: %ld more problems not shown\n", list_name_.c_str(),
                     survey_.problems - problems_shown);
    std::fprintf(messages_, "kudocard: nothing printed: %s has %s%ld %s\n", list_name_.c_str(),
                 survey_.counted_all ? "" : "at least ", survey_.problems,
                 survey_.problems == 1 ? "problem" : "problems");
    return batch_bad_input;
}

// What the real run would find at the destination before its first page, found before any
// page: the module that writes the files, a directory to write them in; for CUPS, the
// module and the destination as the job finds it.
std::optional<int> BatchRun::check_destination() {
    if (target_.kind == DestinationKind::cups) return check_cups_destination();
    const std::string path = destination_path(*request_.printer);
    if (target_.kind == DestinationKind::pdf || target_.kind == DestinationKind::picture) {
        if (const std::string missing = missing_module(target_.kind); !missing.empty())
            return say(batch_print_failed, missing + "; nothing printed");
    }
    if (target_.kind == DestinationKind::text && !target_.per_row) return std::nullopt;
    const std::string directory = parent_directory(path);
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        return say(batch_print_failed, "cannot write files in " + directory + ": " +
                                           std::strerror(errno) + "; nothing printed");
    return std::nullopt;
}

// The CUPS module, then the destination looked up once as the job looks it up: the server
// answering, the queue there, or the default one set (and named). A queue that takes no jobs
// now fails a dry run; a real run leaves that to the job, whose refusal the record keeps
// for each row. A shard with no rows sends nothing, and asks nothing.
std::optional<int> BatchRun::check_cups_destination() {
    if (rows_.count() == 0) return std::nullopt;
    if (const std::string missing = missing_module(DestinationKind::cups); !missing.empty())
        return say(batch_print_failed, missing + "; nothing printed");
    const CupsDestinationCheck found =
        find_cups_destination(request_.printer, [] { return end_signal() != 0; });
    if (end_signal() != 0) return say(batch_print_failed, "stopped by a signal; nothing printed");
    if (!found.why.empty() && (request_.dry_run || !found.refusing))
        return say(batch_print_failed, "cannot print to " + request_.destination + ": " +
                                           found.why + "; nothing printed");
    if (!request_.printer) target_.default_queue = found.name;
    return std::nullopt;
}

// "office, the CUPS default destination" once the check has found it; else as given.
std::string BatchRun::destination_name() const {
    if (target_.default_queue) return *target_.default_queue + ", " + request_.destination;
    return request_.destination;
}

int BatchRun::say_dry_run() const {
    const Survey& s = survey_;
    std::string what = certificates(rows_.count());
    if (rows_.count() == s.designs) {
        if (s.designs == 1) what += " for " + s.first_name;
        else if (s.designs == 2) what += " for " + s.first_name + " and " + s.last_name;
        else what += " for " + s.first_name + " ... " + s.last_name;
    }
    std::printf("%s%s to %s; nothing printed (--dry-run)\n", what.c_str(), shard_text().c_str(),
                destination_name().c_str());
    return batch_printed;
}

// " (rows 3-4 of 8, shard 2/4)", empty for a run of every row.
std::string BatchRun::shard_text() const {
    if (request_.shards == 1) return {};
    const std::string of = " of " + std::to_string(survey_.designs) + ", shard " +
                           std::to_string(request_.shard) + "/" + std::to_string(request_.shards);
    if (rows_.count() == 0) return " (no rows" + of + ")";
    if (rows_.count() == 1) return " (row " + std::to_string(rows_.first) + of + ")";
    return " (rows " + std::to_string(rows_.first) + "-" + std::to_string(rows_.last) + of + ")";
}

RecordRow record_row(const ListedDesign& listed, long row, std::string where) {
    std::string note;
    if (!listed.folded.empty()) note = "folded " + listed.folded;
    return {listed.line, row, name_of(listed), std::move(where), std::move(note)};
}

void BatchRun::say_folds(const ListedDesign& listed) const {
    if (listed.folded.empty()) return;
    std::fprintf(messages_, "%s:%ld: printed with %s\n", list_name_.c_str(), listed.line,
                 listed.folded.c_str());
}

int run_batch(const BatchRequest& request, std::FILE* messages) {
    const EndSignals signals;
    const int status = BatchRun(request, messages).run();
    if (const int number = end_signal(); number != 0) {
        std::fflush(messages);
        std::signal(number, SIG_DFL);
        std::raise(number);
        std::_Exit(128 + number);
    }
    return status;
}

}  // namespace kudocard
