#include "front/terminal/palette_query.hpp"

#include <algorithm>
#include <utility>

#include "system/write_all.hpp"

namespace kudocard {

void PaletteQuery::ask(int out_fd, const std::vector<int>& slots, Clock::duration bound) {
    const std::string query = palette_query(slots);
    bound_at_ = Clock::now() + bound;
    if (write_all(out_fd, query.data(), query.size()) == 0) {
        state_ = State::open;
    } else {
        news_ = true;  // not sent: over at once, with no answer
    }
}

void PaletteQuery::take_in(const std::string& bytes, Instant at) {
    if (state_ == State::none) {
        keys_.feed(bytes, at);
        return;
    }
    const std::size_t answers = replies_.found().size();
    replies_.feed(bytes);
    if (const std::string keys = replies_.take_keys(false); !keys.empty()) keys_.feed(keys, at);
    if (replies_.holding()) held_since_ = at;
    if (state_ != State::late) return;
    if (replies_.found().size() != answers) news_ = true;
    if (replies_.complete()) end();  // nothing more will come
}

void PaletteQuery::end() {
    // The bytes still held are keys, as of when they came, and so is all that follows.
    if (replies_.holding()) keys_.feed(replies_.take_keys(true), held_since_);
    state_ = State::none;
}

void PaletteQuery::release_held(Instant now) {
    if (state_ == State::none || !replies_.holding() ||
        now - held_since_ < TerminalKeys::sequence_time)
        return;
    // Fed as of when they came: the decoder's own wait for them is over too.
    keys_.feed(replies_.take_keys(true), held_since_);
}

bool PaletteQuery::news(Instant now, bool input_ended) {
    if (state_ == State::open && (replies_.complete() || input_ended || now >= bound_at_)) {
        if (replies_.complete() || input_ended) end();
        else state_ = State::late;
        news_ = true;
    }
    if (state_ == State::late && input_ended) end();  // nor keys to hold for
    return std::exchange(news_, false);
}

std::optional<Instant> PaletteQuery::wake_time() const {
    std::optional<Instant> wake;
    if (state_ == State::open) wake = bound_at_;
    if (state_ != State::none && replies_.holding()) {
        const Instant held_until = held_since_ + TerminalKeys::sequence_time;
        wake = wake ? std::min(*wake, held_until) : held_until;
    }
    return wake;
}

}  // namespace kudocard
