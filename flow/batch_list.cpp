/*
 * Feeds the list in chunks to a reader and passes what the reader has ready to the caller's steps,
 * a chunk's problems before its designs. A step that returns false ends the reading at once.
 */
#include "flow/batch_list.hpp"

#include <vector>

#include "console/shown_text.hpp"
#include "flow/batch_problems.hpp"
#include "system/end_signals.hpp"

namespace kudocard {
namespace {

// How much of the list each read takes.
constexpr std::size_t chunk_size = 64 * 1024;

}  // namespace

BatchList::BatchList(const BatchRequest& request, std::FILE* messages)
    : request_(request),
      name_(request.list == "-" ? "(standard input)" : request.list),
      messages_(messages),
      input_(request.spool_limit, !request.dry_run),
      progress_(messages) {}

int BatchList::say(int status, const std::string& message) {
    progress_.end();
    std::fprintf(messages_, "kudocard: %s\n", shown_text(message).c_str());
    return status;
}

void BatchList::say_at(long line, const std::string& message) const {
    say_at_line(messages_, name_, line, message);
}

std::string BatchList::read(const Steps& steps) {
    DesignListReader reader(request_.fold, request_.skip_unprintable);
    std::vector<char> buffer(chunk_size);
    for (bool at_end = false; !at_end;) {
        std::size_t got = 0;
        if (std::string why = input_.read(buffer, got); !why.empty()) return why;
        // No bytes under an ending signal is a stop, not the end of the list: finishing the reader
        // here would take a list cut short for a whole one.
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
    // Reached only by a reading that came to the end; one that failed or was stopped leaves the
    // earlier answer.
    counted_all_ = reader.counted_all();
    return {};
}

}  // namespace kudocard
