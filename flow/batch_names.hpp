// The rows' file names, for two rows that would write one file, in memory that stays the
// same however long the list is: names are kept in a buffer of bounded size, and past it
// sorted and spilled to an unnamed temporary file as a run; the runs are merged at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kudocard {

class NameClashes {
public:
    // bound: the most bytes of names held in memory before a spill.
    explicit NameClashes(std::size_t bound = 2 * 1024 * 1024) : bound_(bound) {}
    ~NameClashes();
    NameClashes(const NameClashes&) = delete;
    NameClashes& operator=(const NameClashes&) = delete;

    // A row's file: key is its name as the disk compares names, path as it is written.
    // Empty, or why the spill failed.
    std::string add(std::string_view key, std::string_view path, long row, long line);

    struct Clash {
        long row = 0, line = 0;              // the later row
        long first_row = 0, first_line = 0;  // the first row with the name
        std::string path;                    // the later row's file
        bool exact = false;                  // the two paths are the same bytes
    };
    // Each clash in turn, the names in their sorted order. Empty, or why the spill could not
    // be read.
    std::string finish(const std::function<void(const Clash&)>& each);

private:
    struct Entry {
        std::string key, path;
        long row = 0, line = 0;
    };
    class Run;
    std::string spill();

    std::size_t bound_;
    std::size_t held_bytes_ = 0;
    std::string buffer_;                  // the names held, each encoded as a run holds it
    std::vector<std::uint32_t> offsets_;  // where each begins in buffer_
    int fd_ = -1;                         // the spill, once there is one
    std::uint64_t spilled_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;  // offset and length of each
};

}  // namespace kudocard
