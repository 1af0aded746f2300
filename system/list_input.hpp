// A list read twice, once to check it and once to print it, with memory that stays the same
// however long it is. A regular file is read from the start again; anything else (standard
// input, a pipe) is copied into a spool file, unlinked from the start, on the first reading,
// and the second reading reads the spool. The spool is bounded: past its limit the reading
// fails with a reason that says how to raise it. A list read once (a check alone) needs none.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kudocard {

class ListInput {
public:
    // spool_limit: the most bytes the spool may hold; read_twice: false when the list is
    // read once only, so that nothing is spooled.
    ListInput(std::uint64_t spool_limit, bool read_twice)
        : spool_limit_(spool_limit), read_twice_(read_twice) {}
    ~ListInput();
    ListInput(const ListInput&) = delete;
    ListInput& operator=(const ListInput&) = delete;

    // path: a file, or "-" for standard input. An empty string when open, else why not.
    std::string open(const std::string& path);

    // Whether path is the file being read (a list that would grow with its own pages).
    bool is_read_from(const std::string& path) const;

    // The next bytes into buffer, got 0 at the end or once an ending signal has come
    // (end_signals.hpp). An empty string, or why it failed.
    std::string read(std::span<char> buffer, std::size_t& got);

    // Back to the start for the second reading. An empty string, or why not.
    std::string rewind();

    // The bytes read so far in this reading, and the whole size where it is known (a
    // regular file), else 0: enough for a progress line.
    std::uint64_t bytes_read() const { return read_; }
    std::uint64_t size() const { return list_ ? static_cast<std::uint64_t>(list_->st_size) : 0; }
    // The list's last modification, where it is a regular file.
    std::optional<std::int64_t> modified() const;

private:
    std::string open_spool();
    std::string spool(const char* data, std::size_t size);

    std::uint64_t spool_limit_;
    bool read_twice_;
    int input_ = -1;
    int spool_ = -1;
    std::string spool_dir_;
    std::uint64_t spooled_ = 0;
    std::uint64_t read_ = 0;
    std::optional<struct stat> list_;  // the list, when it is a regular file
    bool second_reading_ = false;
};

// "512 MiB", "1.5 GiB": a size for a message.
std::string size_text(std::uint64_t bytes);

}  // namespace kudocard
