// The list a batch run reads twice (the check, then the rows), and what the run says about
// it: one reading of the list chunk by chunk, its problems and designs in the list's order.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "design/design_list.hpp"
#include "flow/batch.hpp"
#include "flow/batch_progress.hpp"
#include "system/list_input.hpp"

namespace kudocard {

// The recipient for messages and the record: UTF-8 as the list wrote it (not folded),
// "(no name)" for none.
std::string name_of(const ListedDesign& listed);

class BatchList {
public:
    // Each problem and each design of one reading of the list, in the list's order, while
    // each returns true.
    struct Steps {
        std::function<bool(const ListProblem&)> problem;
        std::function<bool(const ListedDesign&)> design;
        std::function<void()> chunk;  // after each chunk read, when set
    };

    BatchList(const BatchRequest& request, std::FILE* messages);

    // "list.csv", or "(standard input)".
    const std::string& name() const { return name_; }
    ListInput& input() { return input_; }
    ProgressLine& progress() { return progress_; }
    std::FILE* messages() const { return messages_; }

    // One reading of the list from where its input stands. Why it could not be read, else
    // empty; a reading stopped by a step or an ending signal is no failure.
    std::string read(const Steps& steps);
    // Whether the last whole reading counted every row.
    bool counted_all() const { return counted_all_; }

    // The message on its own line, the progress line taken away first; returns status.
    int say(int status, const std::string& message);
    // "list.csv:7: message".
    void say_at(long line, const std::string& message) const;

private:
    const BatchRequest& request_;
    const std::string name_;
    std::FILE* messages_;
    ListInput input_;
    ProgressLine progress_;
    bool counted_all_ = true;
};

}  // namespace kudocard
