// The window's keys: SDL's key and text events decoded through the shared key table
// (keyboard/key_table.hpp) into the console's key events, queued oldest first.
#pragma once

#include <SDL.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "console/device.hpp"
#include "keyboard/key_table.hpp"

namespace kudocard {

// The key table's name for a key, by its place on the keyboard; empty for keys the table
// does not have.
std::string_view key_name(SDL_Scancode code);

// Keys that type a printable character are left to the text event that follows them; every
// other key is decoded at its key down, and any text event it brings is dropped.
class WindowKeys {
public:
    // refused: told of each typed character the PC's code page lacks (it is dropped).
    explicit WindowKeys(std::function<void()> refused) : refused_(std::move(refused)) {}

    // A key going down: its key, if any, is queued; full_screen is left to the window.
    KeyAction::Kind key_down(const SDL_KeyboardEvent& key);
    void text(const char* utf8);  // a text event: its characters are queued
    // A letter held for a combining accent that did not come in time is queued as it is;
    // false when there was nothing due.
    bool settle_if_due(Instant now);
    // When the letter held for its accent is due, if one is held.
    std::optional<Instant> settles_at() const;
    std::optional<KeyEvent> next();  // the oldest key queued

private:
    void put_typed(const TypedCharacters& typed, std::uint8_t scan_code);

    std::function<void()> refused_;
    std::vector<KeyEvent> pending_;  // keys decoded and not yet taken, oldest first
    TypedText typed_;                // typed text composed across its text events
    Instant typed_settles_at_{};     // when a letter held for its accent is taken as it is
    bool text_taken_ = false;        // the last key down was reported; drop its text event
    std::uint8_t text_scan_ = 0;     // the scan code of the key whose text event comes next
};

}  // namespace kudocard
