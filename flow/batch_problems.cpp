#include "flow/batch_problems.hpp"

#include "console/cp437.hpp"
#include "console/shown_text.hpp"

namespace kudocard {
namespace {

// The rows with letters --fold cannot print, named one by one up to this many.
constexpr long unfixable_kept = 1000;
// The lines named for a letter --fold can print.
constexpr long lines_named = 8;

}  // namespace

void say_at_line(std::FILE* messages, const std::string& list_name, long line,
                 const std::string& message) {
    std::fprintf(messages, "%s:%ld: %s\n", shown_text(list_name).c_str(), line,
                 shown_text(message).c_str());
}

// A letter with no form goes to the advice (and, with --skip-unprintable, stops nothing);
// any other problem is kept to be said after it.
bool ListProblems::take(const ListProblem& problem) {
    if (problem.letter != 0 && problem.fold.empty()) {
        if (unfixable_count_++ < unfixable_kept) unfixable_.push_back(problem);
    } else if (problem.letter != 0) {
        LetterGroup& group = foldable_[{problem.letter, problem.column}];
        group.fold = problem.fold;
        if (group.rows++ < lines_named) group.lines.push_back(problem.line);
    }
    if (problem.letter != 0 && skip_unprintable_) return false;
    if (problem.letter == 0 && others_.size() < static_cast<std::size_t>(shown))
        others_.push_back(problem);
    return true;
}

// The rows --fold cannot print first, every one, with what to do; then each letter it can,
// once, with the rows that hold it.
long ListProblems::say() {
    if (unfixable_count_ > 0) {
        const std::string rows =
            unfixable_count_ == 1 ? "1 row has" : std::to_string(unfixable_count_) + " rows have";
        std::fprintf(messages_,
                     "%s: %s letters with no form in code page 437, which --fold cannot print "
                     "either: write those names in Latin letters%s\n",
                     shown_text(list_name_).c_str(), rows.c_str(),
                     skip_unprintable_ ? "; --skip-unprintable leaves them out"
                                       : ", or print the other rows with --skip-unprintable");
        for (const ListProblem& problem : unfixable_)
            say_at_line(messages_, list_name_, problem.line, problem.message);
        if (unfixable_count_ > unfixable_kept)
            std::fprintf(messages_, "%s: and %ld more such rows\n", shown_text(list_name_).c_str(),
                         unfixable_count_ - unfixable_kept);
    }
    for (const auto& [key, group] : foldable_) {
        std::string glyph;
        append_utf8(glyph, key.first);
        std::string lines;
        for (const long line : group.lines)
            lines += (lines.empty() ? "" : ", ") + std::to_string(line);
        if (group.rows > static_cast<long>(group.lines.size())) lines += ", ...";
        std::fprintf(
            messages_, "%s: %s\n", shown_text(list_name_).c_str(),
            shown_text("\"" + glyph + "\" (" + code_point(key.first) + ") in " +
                       std::to_string(group.rows) + (group.rows == 1 ? " row" : " rows") +
                       ", in the " + key.second + " (line" + (group.rows == 1 ? " " : "s ") +
                       lines + "): --fold prints it as " + group.fold)
                .c_str());
    }
    for (const ListProblem& problem : others_)
        say_at_line(messages_, list_name_, problem.line, problem.message);
    long said = static_cast<long>(others_.size());
    if (skip_unprintable_) return said;  // the letters' rows are no problems then
    said += static_cast<long>(unfixable_.size());
    for (const auto& entry : foldable_) said += entry.second.rows;
    return said;
}

}  // namespace kudocard
