// The key buffer: keys pressed and not yet taken, oldest first, breaks included, at most
// `capacity` of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "keys.hpp"

namespace kudocard {

// It knows whether a break (Ctrl-Break, Ctrl-C) is among the keys, so a field entry looks
// ahead for one at no cost per key, however many keys a paste left waiting.
//
// As the PC's keyboard buffer did, and as a browser session's queue does, a key that finds
// the buffer full is lost; the first one lost since the buffer last had room is told apart,
// so that a flood past the bound (a long paste while the program pauses or prints) beeps
// once, not once a key. A paste longer than the bound types its first `capacity` keys whole.
// A browser session holds its tab's keys in one of a smaller bound of its own (--key-queue).
class KeyQueue {
public:
    static constexpr std::size_t capacity = 4096;

    explicit KeyQueue(std::size_t bound = capacity) : bound_(bound) {}

    enum class Pushed : std::uint8_t { kept, lost_first, lost };

    bool empty() const { return keys_.empty(); }
    std::size_t size() const { return keys_.size(); }
    const KeyEvent& front() const { return keys_.front(); }
    const KeyEvent& back() const { return keys_.back(); }
    Pushed push_back(const KeyEvent& key) {
        if (keys_.size() >= bound_) {
            if (losing_) return Pushed::lost;
            losing_ = true;
            return Pushed::lost_first;
        }
        keys_.push_back(key);
        if (key.breaks_entry()) ++breaks_;
        return Pushed::kept;
    }
    void pop_front() {
        if (keys_.front().breaks_entry()) --breaks_;
        keys_.pop_front();
        losing_ = false;
    }
    void pop_back() {
        if (keys_.back().breaks_entry()) --breaks_;
        keys_.pop_back();
        losing_ = false;
    }
    void clear() {
        keys_.clear();
        breaks_ = 0;
        losing_ = false;
    }
    bool holds_break() const { return breaks_ > 0; }

private:
    std::size_t bound_;
    std::deque<KeyEvent> keys_;
    std::size_t breaks_ = 0;
    bool losing_ = false;  // a key was lost since the buffer last had room
};

}  // namespace kudocard
