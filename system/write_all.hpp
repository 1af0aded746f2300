// Writing bytes to a descriptor whole: again after a signal interrupted the write, on after a
// write that took only part, and, on a descriptor that does not block, after waiting for room.
#pragma once

#include <cstddef>
#include <functional>

namespace kudocard {

// What a write to a descriptor that does not block does between its writes.
struct WriteWatch {
    int wake_fd = -1;                        // waited on beside the descriptor for room
    std::function<bool()> go_on;             // asked before each write; false stops it
    std::function<void(std::size_t)> wrote;  // told of each write that took bytes
};

// Writes size bytes of data to fd. 0 when all went out; otherwise the errno of the failure:
// EIO for a write that took nothing, ECANCELED when the watch's go_on stopped it.
int write_all(int fd, const void* data, std::size_t size, const WriteWatch& watch = {});

}  // namespace kudocard
