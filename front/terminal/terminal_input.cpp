#include "front/terminal/terminal_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include "system/end_signals.hpp"

namespace kudocard {

TerminalReader::TerminalReader(int in_fd, int size_fd, std::function<bool()> size_changed,
                               std::function<void()> ring)
    : in_fd_(in_fd),
      size_fd_(size_fd),
      size_changed_(std::move(size_changed)),
      ring_(std::move(ring)) {}

namespace {

// poll's timeout for a wait until `wake`: -1 for no end, 0 once it has passed.
int timeout_until(Instant wake) {
    if (wake == Instant::max()) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

}  // namespace

int TerminalReader::timeout_ms(Instant deadline) const {
    Instant wake = deadline;
    if (const std::optional<Instant> decided = keys_.decision_time())
        wake = std::min(wake, *decided);
    if (const std::optional<Instant> query = query_.wake_time()) wake = std::min(wake, *query);
    return timeout_until(wake);
}

bool TerminalReader::read_some(std::string& bytes) {
    pollfd state{in_fd_, POLLIN, 0};
    if (::poll(&state, 1, 0) <= 0) return false;  // the size change woke the wait
    if (state.revents & POLLIN) {
        char buffer[4096];
        const ssize_t got = ::read(in_fd_, buffer, sizeof buffer);
        if (got > 0) {
            bytes.assign(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
    } else if (state.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        ended_ = true;
    }
    return false;
}

TerminalRead TerminalReader::next(Instant deadline) {
    for (;;) {
        if (end_signal() != 0) return {TerminalRead::Kind::ended};
        if (size_changed_()) return {TerminalRead::Kind::resized};
        const Instant now = Clock::now();
        if (query_.news(now, ended_)) return {TerminalRead::Kind::palette};
        query_.release_held(now);
        if (const std::optional<TerminalInput> input = keys_.next(now)) {
            if (input->kind == TerminalInput::Kind::key)
                return {TerminalRead::Kind::key, input->key};
            beep_owed_ = true;  // an unknown sequence, broken UTF-8, a character not on the PC
            continue;
        }
        if (ended_)
            return {TerminalRead::Kind::ended};  // once the keys read before the end are out
        const int timeout = timeout_ms(deadline);
        if (timeout != 0 && beep_owed_) {
            beep_owed_ = false;
            ring_();
        }
        // An ending signal or a size change that comes after the checks above still ends
        // this wait at once.
        switch (wait_readable(in_fd_, timeout, size_fd_)) {
        case WaitOutcome::ended: continue;  // looked at next round
        case WaitOutcome::nothing:
            if (Clock::now() >= deadline) return {TerminalRead::Kind::timed_out};
            continue;  // the time that decides held bytes, the query's bound, a signal
        case WaitOutcome::failed: ended_ = true; continue;
        case WaitOutcome::ready: break;
        }
        if (std::string bytes; read_some(bytes)) query_.take_in(bytes, Clock::now());
    }
}

}  // namespace kudocard
