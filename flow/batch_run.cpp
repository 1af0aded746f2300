// One run of the batch: the list read and checked whole, the destination checked as the
// run will find it, then the rows printed by one of the two ways.
#include "flow/batch_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "console/cp437.hpp"
#include "console/file_name.hpp"
#include "console/shown_text.hpp"
#include "system/end_signals.hpp"
#include "system/replaced_file.hpp"
#include "system/unnamed_file.hpp"

namespace kudocard {
namespace {

// How much of the list each read takes.
constexpr std::size_t chunk_size = 64 * 1024;
constexpr long problems_shown = ListProblems::shown;

}  // namespace

BatchRun::BatchRun(const BatchRequest& request, const BatchPrinters& printers, std::FILE* messages)
    : request_(request),
      printers_(printers),
      list_name_(request.list == "-" ? "(standard input)" : request.list),
      messages_(messages),
      input_(request.spool_limit, !request.dry_run),
      progress_(messages),
      problems_(messages, list_name_, request.skip_unprintable) {
    if (request.printer) per_row_ = read_name_template(request.path).name_template;
}

int BatchRun::say(int status, const std::string& message) {
    progress_.end();
    std::fprintf(messages_, "kudocard: %s\n", shown_text(message).c_str());
    return status;
}

void BatchRun::say_at(long line, const std::string& message) const {
    say_at_line(messages_, list_name_, line, message);
}

int BatchRun::run() {
    if (const int status = start(); status >= 0) return status;
    date_ = input_.modified().value_or(-1);
    if (request_.dry_run) return say_dry_run();
    if (const std::string why = input_.rewind(); !why.empty())
        return say(batch_print_failed,
                   "cannot read " + list_name_ + " again: " + why + "; nothing printed");
    if (!request_.record.empty()) {
        if (const std::string why = record_.open(request_.record, request_.resume); !why.empty())
            return say(batch_bad_input, "cannot write the record " + request_.record + ": " + why +
                                            "; nothing printed");
    }
    const int status = per_row_ ? print_as_files(*this) : print_as_job(*this);
    // Every row went out, but a line of the last ones did not go into the record.
    if (status == batch_printed && !record_.failure().empty())
        return say(batch_print_failed, record_note().substr(2));
    return status;
}

// Everything before the printing: the list open and checked, the destination ready. -1 when
// the run goes on, else the status to end with.
int BatchRun::start() {
    if (const std::string why = input_.open(request_.list); !why.empty())
        return say(batch_bad_input, "cannot read " + list_name_ + ": " + why);
    if (const std::optional<int> status = check_clashes()) return *status;
    if (const std::optional<int> status = check()) return *status;
    rows_ = shard_rows(survey_.designs, request_.shard, request_.shards);
    if (const std::optional<int> status = check_destination()) return *status;
    return -1;
}

// The list, the record and the destination are three files, as the disk says: none may be
// written over another. A row's file is compared with the list and the record as it is
// named, in check_row_clash.
std::optional<int> BatchRun::check_clashes() {
    const bool one_file = request_.outlet != BatchOutlet::queue && !per_row_;
    const auto refuse = [&](const std::string& what) {
        return say(batch_bad_input, what + "; nothing printed");
    };
    if (one_file && input_.is_read_from(request_.path))
        return refuse(list_name_ + " is also the destination: " +
                      (request_.outlet == BatchOutlet::text ? "its pages would be added to it"
                                                            : "it would be replaced by the pages"));
    if (!request_.record.empty()) {
        if (input_.is_read_from(request_.record))
            return refuse("the record " + request_.record + " is the list " + list_name_);
        if (one_file && disk_entry(request_.record).is(disk_entry(request_.path)))
            return refuse("the record " + request_.record + " is also the destination");
    }
    // A file per row, or a picture per row of one .png: their names are compared with the
    // list's and the record's where those are in their directory.
    const bool pictures = request_.outlet == BatchOutlet::pictures && !per_row_;
    if (!per_row_ && !pictures) return std::nullopt;
    rows_directory_ =
        directory_identity(per_row_ ? (per_row_->directory.empty() ? "." : per_row_->directory)
                                    : parent_directory(request_.path));
    if (request_.list != "-") {
        kept_.push_back({disk_entry(request_.list), "the list"});
        if (char* real = ::realpath(request_.list.c_str(), nullptr)) {
            kept_.push_back({disk_entry(real), "the list"});
            std::free(real);
        }
    }
    if (!request_.record.empty()) kept_.push_back({disk_entry(request_.record), "the record"});
    std::erase_if(kept_, [&](const Kept& kept) {
        return !rows_directory_ || kept.entry.directory != rows_directory_;
    });
    return std::nullopt;
}

std::string BatchRun::read_list(const ListSteps& steps) {
    DesignListReader reader(request_.fold, request_.skip_unprintable);
    std::vector<char> buffer(chunk_size);
    for (bool at_end = false; !at_end;) {
        std::size_t got = 0;
        if (std::string why = input_.read(buffer, got); !why.empty()) return why;
        if (got == 0 && end_signal() != 0) return {};
        if (got == 0) {
            reader.finish();
            at_end = true;
        } else {
            reader.feed({buffer.data(), got});
        }
        ListProblem problem;
        while (reader.next_problem(problem))
            if (!steps.problem(problem)) return {};
        ListedDesign listed;
        while (reader.next_design(listed))
            if (!steps.design(listed)) return {};
        if (steps.chunk) steps.chunk();
    }
    survey_.counted_all = reader.counted_all();
    return {};
}

// The first reading: every problem, up to problems_shown of them, then their count.
std::optional<int> BatchRun::check() {
    const std::string why = read_list({
        [this](const ListProblem& problem) {
            if (problems_.take(problem)) ++survey_.problems;
            return true;
        },
        [this](const ListedDesign& listed) {
            take_design(listed);
            return true;
        },
        [this] { progress_.checking(input_.bytes_read(), input_.size()); },
    });
    if (!why.empty()) return say(batch_bad_input, "cannot read " + list_name_ + ": " + why);
    if (end_signal() != 0) return say(batch_print_failed, "stopped by a signal; nothing printed");
    progress_.end();
    return say_problems();
}

void BatchRun::take_design(const ListedDesign& listed) {
    const long row = ++survey_.designs;
    if (row == 1) {
        survey_.first_line = listed.line;
        survey_.first_name = name_of(listed);
    }
    survey_.last_line = listed.line;
    survey_.last_name = name_of(listed);
    if (!listed.unprintable.empty()) survey_.unprintable.add(row);
    // A dry run says the folds the run would make, as the run says them as it prints.
    if (request_.dry_run && !listed.folded.empty()) {
        progress_.end();
        say_at(listed.line, "would print with " + listed.folded);
    }
    if (!per_row_ || !listed.unprintable.empty()) return;
    const std::string path = row_file(listed, row);
    check_name(listed, path);
    check_row_clash(listed, path);
    if (request_.resume && ::access(path.c_str(), F_OK) == 0) there_.add(row);
}

// Two rows that would write one file: the later is a problem of the list. The names are
// compared as a disk that does not tell case apart compares them (a USB stick, a share), so
// that no run leaves fewer files than it says. A name with the row's number in it is the
// row's alone.
void BatchRun::check_name(const ListedDesign& listed, const std::string& path) {
    for (const NamePiece& piece : per_row_->pieces)
        if (piece.field == Placeholder::row) return;
    if (!names_failure_.empty()) return;
    names_failure_ = names_.add(case_blind_key(path), path, survey_.designs, listed.line);
}

// The clashes of names, once every row is named: the first of them by row, within what is
// left of problems_shown.
void BatchRun::say_clashes() {
    std::vector<NameClashes::Clash> first;
    const auto by_row = [](const NameClashes::Clash& a, const NameClashes::Clash& b) {
        return a.row < b.row;
    };
    const auto room = static_cast<std::size_t>(std::max(0L, problems_shown - problems_said_));
    const std::string why = names_.finish([&](const NameClashes::Clash& clash) {
        ++survey_.problems;
        if (room == 0) return;
        if (first.size() == room && !by_row(clash, first.front())) return;
        if (first.size() == room) {
            std::pop_heap(first.begin(), first.end(), by_row);
            first.pop_back();
        }
        first.push_back(clash);
        std::push_heap(first.begin(), first.end(), by_row);
    });
    if (names_failure_.empty()) names_failure_ = why;
    std::sort(first.begin(), first.end(), by_row);
    for (const NameClashes::Clash& clash : first) {
        const std::string theirs =
            "row " + std::to_string(clash.first_row) + "'s" +
            (clash.exact ? " (line " + std::to_string(clash.first_line) + ")"
                         : " file (line " + std::to_string(clash.first_line) +
                               ") on a disk that does not tell case apart (a USB stick, a "
                               "Windows or Mac share)");
        say_at(clash.line, clash.path + (clash.exact ? " is also " : " is ") + theirs);
        ++problems_said_;
    }
}

// A row's file that is the list or the record would destroy it.
void BatchRun::check_row_clash(const ListedDesign& listed, const std::string& path) {
    if (kept_.empty()) return;
    const std::size_t slash = path.rfind('/');
    const std::string key =
        case_blind_key(slash == std::string::npos ? path : path.substr(slash + 1));
    for (const Kept& kept : kept_) {
        if (!kept.entry.is_named(rows_directory_, key)) continue;
        if (survey_.problems++, problems_said_ >= problems_shown) return;
        progress_.end();
        say_at(listed.line, path + " would be written over " + kept.what);
        ++problems_said_;
        return;
    }
}

std::optional<int> BatchRun::say_problems() {
    progress_.end();
    problems_said_ += problems_.say();
    say_clashes();
    if (!names_failure_.empty())
        return say(batch_print_failed,
                   "cannot check the rows' names: " + names_failure_ + "; nothing printed");
    if (survey_.problems == 0) return std::nullopt;
    if (survey_.problems > problems_said_)
        std::fprintf(messages_, "%s: %ld more problems not shown\n", list_name_.c_str(),
                     survey_.problems - problems_said_);
    std::fprintf(messages_, "kudocard: nothing printed: %s has %s%ld %s\n", list_name_.c_str(),
                 survey_.counted_all ? "" : "at least ", survey_.problems,
                 survey_.problems == 1 ? "problem" : "problems");
    return batch_bad_input;
}

// What the real run would find at the destination before its first page, found before any
// page: the module that writes the files, a directory to write them in; for CUPS, the
// module and the destination as the job finds it.
std::optional<int> BatchRun::check_destination() {
    if (const std::optional<int> status = check_record()) return status;
    if (const std::optional<int> status = check_pictures()) return status;
    if (request_.outlet == BatchOutlet::queue) return check_cups_destination();
    if (const std::string missing = printers_.missing(); !missing.empty())
        return say(batch_print_failed, missing + "; nothing printed");
    std::string why;
    if (request_.outlet == BatchOutlet::text && !per_row_) why = why_not_appended(request_.path);
    else if (per_row_) why = why_no_files_in(per_row_->directory);
    else why = why_not_replaced(request_.path);
    if (!why.empty()) return say(batch_print_failed, why + "; nothing printed");
    return std::nullopt;
}

// One .png's pictures, each row's by its number, compared with the list and the record.
std::optional<int> BatchRun::check_pictures() {
    if (per_row_ || request_.outlet != BatchOutlet::pictures || kept_.empty()) return std::nullopt;
    for (long row = rows_.first; row <= rows_.last; ++row) {
        const std::string path = printers_.picture(row, survey_.designs);
        const std::size_t slash = path.rfind('/');
        const std::string key =
            case_blind_key(slash == std::string::npos ? path : path.substr(slash + 1));
        for (const Kept& kept : kept_)
            if (kept.entry.is_named(rows_directory_, key))
                return say(batch_bad_input,
                           path + " would be written over " + kept.what + "; nothing printed");
    }
    return std::nullopt;
}

// The record as the run opens it: added to, its waiting rows in the temporary directory.
std::optional<int> BatchRun::check_record() {
    if (request_.record.empty()) return std::nullopt;
    std::string why = why_not_appended(request_.record);
    if (why.empty()) {
        const std::string temporary = temporary_directory();
        if (::access(temporary.c_str(), W_OK | X_OK) != 0)
            why = "no room for its rows in waiting in " + temporary + ": " + std::strerror(errno);
    }
    if (why.empty()) return std::nullopt;
    return say(batch_bad_input,
               "cannot write the record " + request_.record + ": " + why + "; nothing printed");
}

// The CUPS module, then the destination looked up once as the job looks it up: the server
// answering, the queue there, or the default one set (and named). A queue that takes no jobs
// now fails a dry run; a real run leaves that to the job, whose refusal the record keeps
// for each row. A shard with no rows sends nothing, and asks nothing.
std::optional<int> BatchRun::check_cups_destination() {
    if (rows_.count() == 0) return std::nullopt;
    if (const std::string missing = printers_.missing(); !missing.empty())
        return say(batch_print_failed, missing + "; nothing printed");
    const QueueFound found = printers_.find_queue([] { return end_signal() != 0; });
    if (end_signal() != 0) return say(batch_print_failed, "stopped by a signal; nothing printed");
    if (!found.why.empty() && (request_.dry_run || !found.refusing))
        return say(batch_print_failed, "cannot print to " + request_.destination + ": " +
                                           found.why + "; nothing printed");
    if (!request_.printer) default_queue_ = found.name;
    return std::nullopt;
}

std::string BatchRun::destination_name() const {
    if (default_queue_) return *default_queue_ + ", " + request_.destination;
    return request_.destination;
}

int BatchRun::say_dry_run() const {
    const Survey& s = survey_;
    const long there = there_.count_in(rows_);
    std::string what = certificates(rows_.count() - there);
    if (rows_.count() == s.designs && there == 0) {
        if (s.designs == 1) what += " for " + s.first_name;
        else if (s.designs == 2) what += " for " + s.first_name + " and " + s.last_name;
        else what += " for " + s.first_name + " ... " + s.last_name;
    }
    std::string skipped;
    if (request_.resume)
        skipped = ", " + std::to_string(there) + " there already skipped (--resume)";
    std::printf("%s\n", shown_text(what + shard_text() + " to " + destination_name() + skipped +
                                   "; nothing printed (--dry-run)")
                            .c_str());
    return batch_printed;
}

std::string BatchRun::shard_text() const {
    if (request_.shards == 1) return {};
    const std::string of = " of " + std::to_string(survey_.designs) + ", shard " +
                           std::to_string(request_.shard) + "/" + std::to_string(request_.shards);
    if (rows_.count() == 0) return " (no rows" + of + ")";
    if (rows_.count() == 1) return " (row " + std::to_string(rows_.first) + of + ")";
    return " (rows " + std::to_string(rows_.first) + "-" + std::to_string(rows_.last) + of + ")";
}

std::string BatchRun::read_rows(const RowHandler& each) {
    const auto changed = [&](const std::string& how) {
        return list_name_ + " changed while it was printed (" + how + ")";
    };
    long row = 0;
    bool stopped = false;
    std::string why;
    const std::string unread = read_list({
        [&](const ListProblem& problem) {
            if (problem.letter != 0 && request_.skip_unprintable) return true;
            why = changed("line " + std::to_string(problem.line) + ": " + problem.message);
            return false;
        },
        [&](const ListedDesign& listed) {
            if (end_signal() != 0) return false;
            if (!record_.failure().empty()) {
                // A row that would go unrecorded is not printed.
                why = record_note().substr(2);
                return false;
            }
            if (!rows_.holds(++row)) return row < rows_.last;
            stopped = !each(listed, row);
            return !stopped && row < rows_.last;
        },
        {},
    });
    if (!unread.empty()) return "cannot read " + list_name_ + " again: " + unread;
    if (!why.empty()) return why;
    if (!stopped && row < rows_.last && end_signal() == 0) return changed("fewer rows");
    return {};
}

std::string BatchRun::row_file(const ListedDesign& listed, long row) const {
    const CertificateDesign& d = listed.design;
    const std::string recipient = cp437_to_utf8(d.recipient),
                      presenter = cp437_to_utf8(d.presenter), reason = cp437_to_utf8(d.reason),
                      border = cp437_to_utf8(d.border_pattern);
    return row_path(*per_row_, {row, survey_.designs, recipient, presenter, reason, border},
                    request_.keep_blanks);
}

std::string BatchRun::record_note(const std::string& said) const {
    if (record_.failure().empty()) return {};
    std::string note = "; " + record_.failure() + ": nothing recorded from row " +
                       std::to_string(record_.unrecorded_from()) + " on";
    return said == std::string_view(note).substr(2) ? std::string() : note;
}

void BatchRun::record_unprintable(const ListedDesign& listed, long row, const std::string& where) {
    record_.add(record_row(listed, row, where), "failed",
                "not printed (--skip-unprintable): " + listed.unprintable);
}

std::string BatchRun::unprintable_note(const RowSet& rows) const {
    if (rows.count() == 0) return {};
    return std::string(rows.count() == 1 ? "; row " : "; rows ") + rows.text() +
           " not printed: letters with no form in code page 437 (--skip-unprintable)";
}

void BatchRun::say_folds(const ListedDesign& listed) const {
    if (listed.folded.empty()) return;
    say_at(listed.line, "printed with " + listed.folded);
}

}  // namespace kudocard
