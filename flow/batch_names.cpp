/*
 * Finds rows that share a key by an external merge sort. Names gather in a buffer that is sorted
 * and written out as a run each time it reaches its bound; the end spills what is left and merges
 * the runs through a heap, so that equal keys come out side by side, lowest row first. The runs
 * lie end to end in one unnamed file, whose descriptor is shared by the writing and by each run
 * read back. Names are added first, and the merge comes once, after the last of them.
 */
#include "flow/batch_names.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <queue>

#include "system/unnamed_file.hpp"
#include "system/write_all.hpp"

namespace kudocard {
namespace {

// An entry as a run holds it: the key's and the path's lengths, the row, the line, then the
// key's and the path's bytes.
struct Head {
    // Fixed widths, as the bytes go to the spill as they stand in memory and are read back by the
    // same process.
    std::uint32_t key_size, path_size;
    std::int64_t row, line;
};

void encode_entry(std::string& out, std::string_view key, std::string_view path, long row,
                  long line) {
    const Head head{static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(path.size()),
                    row, line};
    out.append(reinterpret_cast<const char*>(&head), sizeof head);
    out.append(key);
    out.append(path);
}

// Copied out rather than read through a pointer: an entry follows names of any length, so it may
// begin at an address not aligned for a Head.
Head head_at(const char* at) {
    Head head{};
    std::memcpy(&head, at, sizeof head);
    return head;
}

std::string_view key_at(const char* at) { return {at + sizeof(Head), head_at(at).key_size}; }

std::string spill_failure(int error) {
    return "no room for the names in " + temporary_directory() + ": " + std::strerror(error);
}

}  // namespace

// One sorted run read back from the spill, a slice at a time.
class NameClashes::Run {
public:
    Run(int fd, std::uint64_t offset, std::uint64_t length)
        : fd_(fd), at_(offset), end_(offset + length) {}

    // The next entry, nullopt at the run's end; error says why a read failed.
    std::optional<Entry> next(std::string& error) {
        Head head{};
        // The run is over only when the file range is used up and the slice too; at_ runs ahead of
        // the entries, as it counts bytes already read into the slice.
        if (at_ >= end_ && slice_at_ == slice_.size()) return std::nullopt;
        if (!read(&head, sizeof head, error)) return std::nullopt;
        Entry entry{std::string(head.key_size, '\0'), std::string(head.path_size, '\0'), 0, 0};
        if (!read(entry.key.data(), head.key_size, error) ||
            !read(entry.path.data(), head.path_size, error))
            return std::nullopt;
        entry.row = static_cast<long>(head.row);
        entry.line = static_cast<long>(head.line);
        return entry;
    }

private:
    bool read(void* to, std::size_t size, std::string& error) {
        auto* out = static_cast<char*>(to);
        while (size > 0) {
            // An entry may straddle slices: with 10 bytes left, a 24-byte head takes those 10,
            // refills, then takes the other 14.
            if (slice_at_ == slice_.size()) {
                // Capped at the run's end, or the slice would run on into the next run's entries.
                // An entry cut off there asks for 0 bytes and is reported as an early end.
                const std::size_t want = std::min<std::uint64_t>(slice_room, end_ - at_);
                slice_.resize(want);
                // pread takes its own offset, so the runs can share one descriptor without moving
                // each other's place.
                const ssize_t n = ::pread(fd_, slice_.data(), want, static_cast<off_t>(at_));
                if (n <= 0) {
                    error = n < 0 ? std::strerror(errno) : "the spill ended early";
                    return false;
                }
                slice_.resize(static_cast<std::size_t>(n));
                at_ += static_cast<std::uint64_t>(n);
                slice_at_ = 0;
            }
            const std::size_t take = std::min(size, slice_.size() - slice_at_);
            std::memcpy(out, slice_.data() + slice_at_, take);
            slice_at_ += take;
            out += take;
            size -= take;
        }
        return true;
    }

    static constexpr std::size_t slice_room = 8 * 1024;
    int fd_;
    std::uint64_t at_, end_;
    std::string slice_;
    std::size_t slice_at_ = 0;
};

NameClashes::~NameClashes() {
    if (fd_ >= 0) ::close(fd_);
}

std::string NameClashes::add(std::string_view key, std::string_view path, long row, long line) {
    if (buffer_.capacity() < bound_) buffer_.reserve(bound_ + 1024);  // grown once, not doubled
    // Offsets are 32 bits wide, so the bound has to keep the buffer below 4 GiB.
    offsets_.push_back(static_cast<std::uint32_t>(buffer_.size()));
    encode_entry(buffer_, key, path, row, line);
    held_bytes_ = buffer_.size() + offsets_.size() * sizeof(std::uint32_t);
    // The offsets count towards the bound as well as the names. The test follows the append, so
    // the entry that reaches the bound goes out with the run.
    return held_bytes_ >= bound_ ? spill() : std::string();
}

// The names held, sorted by key and row, written to the spill as a run; the buffer emptied.
std::string NameClashes::spill() {
    const char* base = buffer_.data();
    std::sort(offsets_.begin(), offsets_.end(), [base](std::uint32_t a, std::uint32_t b) {
        const std::string_view ka = key_at(base + a), kb = key_at(base + b);
        // Rows break ties between equal keys; the merge relies on it to meet a name's first row
        // before the later ones.
        return ka != kb ? ka < kb : head_at(base + a).row < head_at(base + b).row;
    });
    if (fd_ < 0) fd_ = open_unnamed_file(temporary_directory(), "kudocard-names");
    if (fd_ < 0) return spill_failure(errno);
    // Written in slices, so that the run takes no second copy of the buffer.
    std::string slice;
    std::uint64_t length = 0;
    const auto flush = [&] {
        const int error = write_all(fd_, slice.data(), slice.size());
        length += slice.size();
        slice.clear();
        return error;
    };
    for (const std::uint32_t offset : offsets_) {
        const Head head = head_at(base + offset);
        slice.append(base + offset, sizeof(Head) + head.key_size + head.path_size);
        if (slice.size() >= 64 * 1024)
            if (const int error = flush()) return spill_failure(error);
    }
    if (const int error = flush()) return spill_failure(error);
    // Runs of 100 and then 50 bytes are noted as (0, 100) and (100, 50). Noted only once the whole
    // run is written, so a failed spill adds none.
    runs_.emplace_back(spilled_, length);
    spilled_ += length;
    buffer_.clear();
    offsets_.clear();
    held_bytes_ = 0;
    return {};
}

// The last names go through the spill even when they never filled the buffer, so the merge has one
// kind of source. With no names added, no file is opened and nothing is reported.
std::string NameClashes::finish(const std::function<void(const Clash&)>& each) {
    if (!offsets_.empty()) {
        if (std::string why = spill(); !why.empty()) return why;
    }
    std::vector<Run> runs;
    runs.reserve(runs_.size());
    for (const auto& [offset, length] : runs_) runs.emplace_back(fd_, offset, length);
    // The runs' heads in a heap, smallest key (then row) first.
    struct Top {
        Entry entry;
        std::size_t run;
    };
    // A priority_queue keeps its greatest element on top, so the order is turned round to bring
    // the smallest there.
    const auto later = [](const Top& a, const Top& b) {
        return a.entry.key != b.entry.key ? a.entry.key > b.entry.key : a.entry.row > b.entry.row;
    };
    std::priority_queue<Top, std::vector<Top>, decltype(later)> heads(later);
    std::string error;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (std::optional<Entry> first = runs[i].next(error)) heads.push({std::move(*first), i});
    std::optional<Entry> first;  // the first row of the name being merged
    while (!heads.empty() && error.empty()) {
        Top top = heads.top();
        heads.pop();
        // The next entry comes from the run just taken from, which keeps one entry of each
        // unfinished run in the heap. Without it a smaller key still in that run could be passed
        // over.
        if (std::optional<Entry> next = runs[top.run].next(error))
            heads.push({std::move(*next), top.run});
        // The first row stays in place on a clash, so rows 2, 5 and 9 with one key give 5 against
        // 2 and 9 against 2, not 9 against 5.
        if (first && first->key == top.entry.key) {
            each({top.entry.row, top.entry.line, first->row, first->line, top.entry.path,
                  top.entry.path == first->path});
            continue;
        }
        first = std::move(top.entry);
    }
    return error;
}

}  // namespace kudocard
