// The list's problems as the batch's check says them, grouped by kind: the rows --fold cannot
// print first, every one (up to unfixable_kept), with what to do; then each letter it can
// print, once, by letter and column, with the lines that hold it; then the first of the
// other problems.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "design/design_list.hpp"

namespace kudocard {

// "list.csv:7: message" on messages.
void say_at_line(std::FILE* messages, const std::string& list_name, long line,
                 const std::string& message);

class ListProblems {
public:
    // The problems said one by one, all told; the rest are counted.
    static constexpr long shown = 50;

    ListProblems(std::FILE* messages, const std::string& list_name, bool skip_unprintable)
        : messages_(messages), list_name_(list_name), skip_unprintable_(skip_unprintable) {}

    // A problem of the first reading, kept to be said; false for a letter that
    // --skip-unprintable leaves out, which is no problem of the list then.
    bool take(const ListProblem& problem);
    // The letters' advice, then the other problems kept; returns how many problems it said.
    long say();

private:
    // A letter --fold can print: how, in how many rows, and the first few lines.
    struct LetterGroup {
        std::string fold;
        long rows = 0;
        std::vector<long> lines;  // the first few
    };

    std::FILE* messages_;
    const std::string& list_name_;
    bool skip_unprintable_;
    std::map<std::pair<char32_t, std::string>, LetterGroup> foldable_;  // by letter and column
    std::vector<ListProblem> unfixable_;  // the rows --fold cannot print, the first of them
    long unfixable_count_ = 0;
    std::vector<ListProblem> others_;  // the first `shown` other problems
};

}  // namespace kudocard
