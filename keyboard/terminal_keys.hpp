// The terminal's keyboard: the bytes a terminal sends, and when they came, decoded to the PC
// keys they stand for. Pure: no I/O, no terminal description; the time is passed in.
//
// Every terminal in common use sends the same few forms, so they are all known at once:
//   - characters as UTF-8, Ctrl with a letter as its control code, Alt with a key as Esc
//     followed by what the key sends;
//   - the editing and function keys as CSI (Esc [) or SS3 (Esc O) sequences, with Shift,
//     Ctrl and Alt as a parameter (xterm and the many terminals that follow it, tmux, screen,
//     the Linux console) or as the final byte (rxvt: $ Shift, ^ Ctrl, @ both);
//   - keys as a character code with modifiers, CSI code ; modifiers u (kitty, foot) or
//     CSI 27 ; modifiers ; code ~ (xterm's modifyOtherKeys).
// A key reaches the console as the window's same key does: the key and its modifiers go
// through the shared key table (decode_key_press).
//
// Text is composed (compose.hpp) before it is mapped to code page 437. A sequence, a
// character or an accented letter cut between two reads is put together when its rest comes
// within sequence_time; a lone Esc is the Esc key once that time has passed with nothing
// after it. Bytes that stand for nothing the PC has (an unknown sequence, broken UTF-8, a
// character the code page lacks) are refused whole: never typed, the terminal beeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "console/compose.hpp"
#include "console/device.hpp"
#include "console/keys.hpp"

namespace kudocard {

struct TerminalInput {
    enum class Kind : std::uint8_t {
        key,      // `key` is the PC key
        refused,  // bytes that stand for nothing the PC has: dropped with a beep
    };
    Kind kind = Kind::key;
    KeyEvent key{};
    bool operator==(const TerminalInput&) const = default;
};

class TerminalKeys {
public:
    // How long the rest of a sequence or character may take after the last byte came.
    static constexpr std::chrono::milliseconds sequence_time{25};

    // Bytes read from the terminal at the time given.
    void feed(std::string_view bytes, Instant at);

    // The next input decided by the bytes fed and the time now; nullopt when there is none
    // yet (nothing fed, or the start of a sequence waiting for its rest).
    std::optional<TerminalInput> next(Instant now);

    // When the bytes held back will be decided by time alone; nullopt when none are held.
    std::optional<Instant> decision_time() const;

private:
    void decode(bool time_is_up);
    void put_text(char32_t ch);
    void put_key(const KeyEvent& key);
    void settle_text();
    void put_settled(const std::u32string& text);  // composed text, mapped to the code page

    std::string bytes_;  // fed and not yet decoded
    Instant last_byte_{};
    Composer composer_;
    std::deque<TerminalInput> decoded_;
};

}  // namespace kudocard
