// Key events as the devices report them, and the PC scan codes the console knows.
#pragma once

#include <cstdint>

namespace kudocard {

// Character codes of the editing keys that have one.
namespace chars {
inline constexpr std::uint8_t backspace = 8, tab = 9, enter = 13, escape = 27;
inline constexpr std::uint8_t ctrl_b = 2, ctrl_c = 3, ctrl_e = 5, ctrl_f = 6, ctrl_k = 11,
                              ctrl_n = 14, ctrl_r = 18, ctrl_u = 21;
}  // namespace chars

struct KeyEvent {
    enum class Kind : std::uint8_t {
        key,           // a key with a character code (ch != 0) or an extended key (ch == 0, scan)
        modifier,      // Shift, Ctrl or Alt going down alone: no key, but it ends a pause
        break_key,     // Ctrl-Break (Ctrl-C is a key: character 3 with the C key's scan code)
        end_of_input,  // the input device is gone (terminal closed, end of file, window closed)
    };
    Kind kind = Kind::key;
    std::uint8_t ch = 0;    // code page 437 character, 0 for an extended key
    std::uint8_t scan = 0;  // PC scan code

    static constexpr KeyEvent character(std::uint8_t c, std::uint8_t scan_code = 0) {
        return {Kind::key, c, scan_code};
    }
    static constexpr KeyEvent extended(std::uint8_t scan_code) { return {Kind::key, 0, scan_code}; }
    static constexpr KeyEvent modifier_alone() { return {Kind::modifier, 0, 0}; }
    static constexpr KeyEvent break_pressed() { return {Kind::break_key, 0, 0}; }
    static constexpr KeyEvent input_ended() { return {Kind::end_of_input, 0, 0}; }
    // Ctrl-Break or Ctrl-C: what ends a field entry with "*Break*". A key wait takes Ctrl-C
    // like any other key with a character code, and discards Ctrl-Break.
    constexpr bool breaks_entry() const {
        return kind == Kind::break_key || (kind == Kind::key && ch == chars::ctrl_c);
    }
    bool operator==(const KeyEvent&) const = default;
};

// PC scan codes.
namespace scan {
inline constexpr std::uint8_t escape = 0x01, backspace = 0x0E, tab = 0x0F, enter = 0x1C;
inline constexpr std::uint8_t f1 = 0x3B, f10 = 0x44, f11 = 0x85,
                              f12 = 0x86;  // F1-F10 run 0x3B-0x44
inline constexpr std::uint8_t home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D,
                              end = 0x4F, down = 0x50, page_down = 0x51, insert = 0x52, del = 0x53;
inline constexpr std::uint8_t ctrl_left = 0x73, ctrl_right = 0x74, ctrl_end = 0x75,
                              ctrl_home = 0x77;
// Alt with a letter: the scan code of the letter's key; Alt with a digit: 0x78 (1) to 0x81 (0).
inline constexpr std::uint8_t alt_1 = 0x78, alt_0 = 0x81;

// The scan code of the key that types a letter (either case), as Alt-letter reports it.
constexpr std::uint8_t of_letter(char letter) {
    constexpr std::uint8_t codes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (letter >= 'a' && letter <= 'z') return codes[letter - 'a'];
    if (letter >= 'A' && letter <= 'Z') return codes[letter - 'A'];
    return 0;
}
// Alt with a digit '1'..'9','0'.
constexpr std::uint8_t of_alt_digit(char digit) {
    if (digit == '0') return alt_0;
    if (digit >= '1' && digit <= '9') return static_cast<std::uint8_t>(alt_1 + (digit - '1'));
    return 0;
}
constexpr bool is_alt_letter_or_digit(std::uint8_t s) {
    return (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) || (s >= 0x2C && s <= 0x32) ||
           (s >= alt_1 && s <= alt_0);
}
}  // namespace scan

}  // namespace kudocard
