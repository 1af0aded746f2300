// The first reading of a batch run's list and the checks before its first page.
#include "flow/batch_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/cp437.hpp"
#include "system/end_signals.hpp"
#include "system/replaced_file.hpp"
#include "system/unnamed_file.hpp"

namespace kudocard {
namespace {

constexpr long problems_shown = ListProblems::shown;

}  // namespace

// Everything before the printing: the list open and checked, the destination ready. -1 when
// the run goes on, else the status to end with.
int BatchCheck::run() {
    if (const std::string why = list_.input().open(request_.list); !why.empty())
        return list_.say(batch_bad_input, "cannot read " + list_.name() + ": " + why);
    if (const std::optional<int> status = check_clashes()) return *status;
    if (const std::optional<int> status = check()) return *status;
    rows_ = shard_rows(survey_.designs, request_.shard, request_.shards);
    if (const std::optional<int> status = check_destination()) return *status;
    return -1;
}

// The list, the record and the destination are three files, as the disk says: none may be
// written over another. A row's file is compared with the list and the record as it is
// named, in check_row_clash (RowFileChecks, batch_row_files.hpp).
std::optional<int> BatchCheck::check_clashes() {
    const bool one_file = request_.outlet != BatchOutlet::queue && !per_row_;
    const auto refuse = [&](const std::string& what) {
        return list_.say(batch_bad_input, what + "; nothing printed");
    };
    if (one_file && list_.input().is_read_from(request_.path))
        return refuse(list_.name() + " is also the destination: " +
                      (request_.outlet == BatchOutlet::text ? "its pages would be added to it"
                                                            : "it would be replaced by the pages"));
    if (!request_.record.empty()) {
        if (list_.input().is_read_from(request_.record))
            return refuse("the record " + request_.record + " is the list " + list_.name());
        if (one_file && disk_entry(request_.record).is(disk_entry(request_.path)))
            return refuse("the record " + request_.record + " is also the destination");
    }
    // A file per row, or a picture per row of one .png: their names are compared with the
    // list's and the record's where those are in their directory.
    const bool pictures = request_.outlet == BatchOutlet::pictures && !per_row_;
    if (!per_row_ && !pictures) return std::nullopt;
    files_.keep(per_row_ ? (per_row_->directory.empty() ? "." : per_row_->directory)
                         : parent_directory(request_.path),
                request_.list == "-" ? std::string() : request_.list, request_.record);
    return std::nullopt;
}

// The first reading: every problem, up to problems_shown of them, then their count.
std::optional<int> BatchCheck::check() {
    const std::string why = list_.read({
        [this](const ListProblem& problem) {
            if (problems_.take(problem)) ++survey_.problems;
            return true;
        },
        [this](const ListedDesign& listed) {
            take_design(listed);
            return true;
        },
        [this] { list_.progress().checking(list_.input().bytes_read(), list_.input().size()); },
    });
    survey_.counted_all = list_.counted_all();
    if (!why.empty()) return list_.say(batch_bad_input, "cannot read " + list_.name() + ": " + why);
    if (end_signal() != 0)
        return list_.say(batch_print_failed, "stopped by a signal; nothing printed");
    list_.progress().end();
    return say_problems();
}

void BatchCheck::take_design(const ListedDesign& listed) {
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
        list_.progress().end();
        list_.say_at(listed.line, "would print with " + listed.folded);
    }
    if (!per_row_ || !listed.unprintable.empty()) return;
    const std::string path = row_file(listed, row);
    // Two rows that would write one file: the later is a problem of the list.
    files_.add_name(*per_row_, path, survey_.designs, listed.line);
    check_row_clash(listed, path);
    if (request_.resume && ::access(path.c_str(), F_OK) == 0) there_.add(row);
}

// The clashes of names, once every row is named: the first of them by row, within what is
// left of problems_shown.
void BatchCheck::say_clashes() {
    std::vector<NameClashes::Clash> first;
    const auto by_row = [](const NameClashes::Clash& a, const NameClashes::Clash& b) {
        return a.row < b.row;
    };
    const auto room = static_cast<std::size_t>(std::max(0L, problems_shown - problems_said_));
    files_.finish_names([&](const NameClashes::Clash& clash) {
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
    std::sort(first.begin(), first.end(), by_row);
    for (const NameClashes::Clash& clash : first) {
        const std::string theirs =
            "row " + std::to_string(clash.first_row) + "'s" +
            (clash.exact ? " (line " + std::to_string(clash.first_line) + ")"
                         : " file (line " + std::to_string(clash.first_line) +
                               ") on a disk that does not tell case apart (a USB stick, a "
                               "Windows or Mac share)");
        list_.say_at(clash.line, clash.path + (clash.exact ? " is also " : " is ") + theirs);
        ++problems_said_;
    }
}

// A row's file that is the list or the record would destroy it.
void BatchCheck::check_row_clash(const ListedDesign& listed, const std::string& path) {
    const std::string over = files_.written_over(path);
    if (over.empty()) return;
    if (survey_.problems++, problems_said_ >= problems_shown) return;
    list_.progress().end();
    list_.say_at(listed.line, path + " would be written over " + over);
    ++problems_said_;
}

std::optional<int> BatchCheck::say_problems() {
    list_.progress().end();
    problems_said_ += problems_.say();
    say_clashes();
    if (!files_.failure().empty())
        return list_.say(batch_print_failed,
                         "cannot check the rows' names: " + files_.failure() + "; nothing printed");
    if (survey_.problems == 0) return std::nullopt;
    if (survey_.problems > problems_said_)
        std::fprintf(list_.messages(), "%s: %ld more problems not shown\n", list_.name().c_str(),
                     survey_.problems - problems_said_);
    std::fprintf(list_.messages(), "kudocard: nothing printed: %s has %s%ld %s\n",
                 list_.name().c_str(), survey_.counted_all ? "" : "at least ", survey_.problems,
                 survey_.problems == 1 ? "problem" : "problems");
    return batch_bad_input;
}

// What the real run would find at the destination before its first page, found before any
// page: the module that writes the files, a directory to write them in; for CUPS, the
// module and the destination as the job finds it.
std::optional<int> BatchCheck::check_destination() {
    if (const std::optional<int> status = check_record()) return status;
    if (const std::optional<int> status = check_pictures()) return status;
    if (request_.outlet == BatchOutlet::queue) return check_cups_destination();
    if (const std::string missing = printers_.missing(); !missing.empty())
        return list_.say(batch_print_failed, missing + "; nothing printed");
    std::string why;
    if (request_.outlet == BatchOutlet::text && !per_row_) why = why_not_appended(request_.path);
    else if (per_row_) why = why_no_files_in(per_row_->directory);
    else why = why_not_replaced(request_.path);
    if (!why.empty()) return list_.say(batch_print_failed, why + "; nothing printed");
    return std::nullopt;
}

// One .png's pictures, each row's by its number, compared with the list and the record.
std::optional<int> BatchCheck::check_pictures() {
    if (per_row_ || request_.outlet != BatchOutlet::pictures || !files_.keeps_any())
        return std::nullopt;
    for (long row = rows_.first; row <= rows_.last; ++row) {
        const std::string path = printers_.picture(row, survey_.designs);
        if (const std::string over = files_.written_over(path); !over.empty())
            return list_.say(batch_bad_input,
                             path + " would be written over " + over + "; nothing printed");
    }
    return std::nullopt;
}

// The record as the run opens it: added to, its waiting rows in the temporary directory.
std::optional<int> BatchCheck::check_record() {
    if (request_.record.empty()) return std::nullopt;
    std::string why = why_not_appended(request_.record);
    if (why.empty()) {
        const std::string temporary = temporary_directory();
        if (::access(temporary.c_str(), W_OK | X_OK) != 0)
            why = "no room for its rows in waiting in " + temporary + ": " + std::strerror(errno);
    }
    if (why.empty()) return std::nullopt;
    return list_.say(batch_bad_input, "cannot write the record " + request_.record + ": " + why +
                                          "; nothing printed");
}

// The CUPS module, then the destination looked up once as the job looks it up: the server
// answering, the queue there, or the default one set (and named). A queue that takes no jobs
// now fails a dry run; a real run leaves that to the job, whose refusal the record keeps
// for each row. A shard with no rows sends nothing, and asks nothing.
std::optional<int> BatchCheck::check_cups_destination() {
    if (rows_.count() == 0) return std::nullopt;
    if (const std::string missing = printers_.missing(); !missing.empty())
        return list_.say(batch_print_failed, missing + "; nothing printed");
    const QueueFound found = printers_.find_queue([] { return end_signal() != 0; });
    if (end_signal() != 0)
        return list_.say(batch_print_failed, "stopped by a signal; nothing printed");
    if (!found.why.empty() && (request_.dry_run || !found.refusing))
        return list_.say(batch_print_failed, "cannot print to " + request_.destination + ": " +
                                                 found.why + "; nothing printed");
    if (!request_.printer) default_queue_ = found.name;
    return std::nullopt;
}

std::string BatchCheck::row_file(const ListedDesign& listed, long row) const {
    const CertificateDesign& d = listed.design;
    const std::string recipient = cp437_to_utf8(d.recipient),
                      presenter = cp437_to_utf8(d.presenter), reason = cp437_to_utf8(d.reason),
                      border = cp437_to_utf8(d.border_pattern);
    return row_path(*per_row_, {row, survey_.designs, recipient, presenter, reason, border},
                    request_.keep_blanks);
}

}  // namespace kudocard
