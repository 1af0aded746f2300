#include "front/terminal/terminal_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "front/terminal/terminal_colours.hpp"
#include "system/end_signals.hpp"
#include "system/write_all.hpp"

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
    if (question_ == Question::open) wake = std::min(wake, answers_until_);
    if (question_ != Question::none && replies_.holding())
        wake = std::min(wake, held_since_ + TerminalKeys::sequence_time);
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
        if (palette_news(now)) return {TerminalRead::Kind::palette};
        release_held(now);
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
            continue;  // the time that decides held bytes, the question's bound, a signal
        case WaitOutcome::failed: ended_ = true; continue;
        case WaitOutcome::ready: break;
        }
        if (std::string bytes; read_some(bytes)) take_in(bytes, Clock::now());
    }
}

void TerminalReader::ask_palette(int out_fd, const std::vector<int>& slots, Clock::duration bound) {
    const std::string query = palette_query(slots);
    answers_until_ = Clock::now() + bound;
    if (write_all(out_fd, query.data(), query.size()) == 0) {
        question_ = Question::open;
    } else {
        palette_news_ = true;  // not sent: settled at once, with no answer
    }
}

void TerminalReader::take_in(const std::string& bytes, Instant at) {
    if (question_ == Question::none) {
        keys_.feed(bytes, at);
        return;
    }
    const std::size_t answers = replies_.found().size();
    replies_.feed(bytes);
    if (const std::string keys = replies_.take_keys(false); !keys.empty()) keys_.feed(keys, at);
    if (replies_.holding()) held_since_ = at;
    if (question_ != Question::late) return;
    if (replies_.found().size() != answers) palette_news_ = true;
    if (replies_.complete()) end_question();  // nothing more will come
}

void TerminalReader::end_question() {
    // The bytes still held are keys, as of when they came, and so is all that follows.
    if (replies_.holding()) keys_.feed(replies_.take_keys(true), held_since_);
    question_ = Question::none;
}

void TerminalReader::release_held(Instant now) {
    if (question_ == Question::none || !replies_.holding() ||
        now - held_since_ < TerminalKeys::sequence_time)
        return;
    // Fed as of when they came: the decoder's own wait for them is over too.
    keys_.feed(replies_.take_keys(true), held_since_);
}

bool TerminalReader::palette_news(Instant now) {
    if (question_ == Question::open && (replies_.complete() || ended_ || now >= answers_until_)) {
        if (replies_.complete() || ended_) end_question();
        else question_ = Question::late;
        palette_news_ = true;
    }
    if (question_ == Question::late && ended_) end_question();  // nor keys to hold for
    return std::exchange(palette_news_, false);
}

}  // namespace kudocard
