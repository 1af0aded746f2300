/*
 * Turns SIGWINCH into a byte in a non-blocking pipe; changed() empties the pipe, so several
 * changes between two looks count as one.
 */
#include "front/terminal/terminal_size.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kudocard {
namespace {

// Written to when the terminal changes its size.
int size_wake_fd = -1;

extern "C" void on_size_change(int) {
    const int saved_errno = errno;
    const char byte = 1;
    if (size_wake_fd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(size_wake_fd, &byte, 1);
    // write may set errno, and the code the signal interrupted may be about to read its own.
    errno = saved_errno;
}

}  // namespace

SizeWatch::SizeWatch() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    size_wake_fd = pipe_[1];
    handler_.emplace(SIGWINCH, on_size_change, SA_RESTART);
}

SizeWatch::~SizeWatch() {
    if (pipe_[0] < 0) return;
    // The handler goes before the pipe closes, so that no signal writes to a closed or reused
    // descriptor.
    handler_.reset();
    size_wake_fd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

bool SizeWatch::changed() {
    char bytes[64];
    bool changed = false;
    while (pipe_[0] >= 0 && ::read(pipe_[0], bytes, sizeof bytes) > 0) changed = true;
    return changed;
}

}  // namespace kudocard
