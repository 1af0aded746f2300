/*
 * Loops over partial writes until nothing is left, an error stops it or the caller's go_on
 * refuses; zero bytes succeed at once.
 */
#include "system/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kudocard {

int write_all(int fd, const void* data, std::size_t size, const WriteWatch& watch) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (watch.go_on && !watch.go_on()) return ECANCELED;
        const ssize_t n = ::write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            if (watch.wrote) watch.wrote(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Either descriptor ends this wait: the loop then asks go_on again before it retries
            // the write, so a wake-up can cancel a blocked one.
            pollfd room[2] = {{fd, POLLOUT, 0}, {watch.wake_fd, POLLIN, 0}};
            if (::poll(room, watch.wake_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace kudocard
