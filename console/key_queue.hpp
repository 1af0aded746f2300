// The key buffer: keys pressed and not yet taken, oldest first, breaks included.
#pragma once

#include <cstddef>
#include <deque>

#include "keys.hpp"

namespace kudocard {

// It knows whether a break (Ctrl-Break, Ctrl-C) is among the keys, so a field entry looks
// ahead for one at no cost per key, however many keys a paste left waiting.
class KeyQueue {
public:
    bool empty() const { return keys_.empty(); }
    const KeyEvent& front() const { return keys_.front(); }
    const KeyEvent& back() const { return keys_.back(); }
    void push_back(const KeyEvent& key) {
        keys_.push_back(key);
        if (key.breaks_entry()) ++breaks_;
    }
    void pop_front() {
        if (keys_.front().breaks_entry()) --breaks_;
        keys_.pop_front();
    }
    void pop_back() {
        if (keys_.back().breaks_entry()) --breaks_;
        keys_.pop_back();
    }
    void clear() {
        keys_.clear();
        breaks_ = 0;
    }
    bool holds_break() const { return breaks_ > 0; }

private:
    std::deque<KeyEvent> keys_;
    std::size_t breaks_ = 0;
};

}  // namespace kudocard
