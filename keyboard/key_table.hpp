// The keyboard of the window and of the browser page: one table of keys, named by their
// place on the keyboard as a browser's KeyboardEvent.code names them ("KeyA", "Digit1",
// "ArrowLeft", "Numpad7"), with the PC scan code and character each one gives. Both front
// ends decode a key press through decode_key_press, so the same key makes the same KeyEvent
// in both. Pure: no SDL, no sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/compose.hpp"
#include "console/keys.hpp"

namespace kudocard {

enum class KeyGroup : std::uint8_t {
    printable,  // types a character, which comes as the text the layout gives it
    control,    // Enter, Backspace, Tab, Esc: a character code of their own
    extended,   // cursor, editing and function keys: a scan code only
    keypad,     // keypad digits and point: text with Num Lock on, an editing key without
    modifier,   // Shift, Ctrl, Alt alone: no key, but they end the pause
    pause,      // Pause: with Ctrl the break key
};

struct KeyName {
    std::string_view name;  // as KeyboardEvent.code names the key
    KeyGroup group;
    std::uint8_t scan;       // PC scan code: the key's own, or for the keypad its editing key's
    std::uint8_t ctrl_scan;  // with Ctrl held (the word moves, Ctrl-End, Ctrl-Home)
    std::uint8_t ch;         // character code of a control key, 0 for the others
};

// Every key the program knows, in the table's order.
std::span<const KeyName> key_table();

// The row of a key name, nullptr for a key the program does not know.
const KeyName* find_key(std::string_view name);

// The names of the keys that come in runs: the key of a letter or a digit ('a'-'z': "KeyA",
// '0'-'9': "Digit0"), function key n (1-12: "F1"); empty for anything else.
std::string_view letter_key_name(char letter);
std::string_view function_key_name(int n);

// One key going down, as a front end sees it.
struct KeyPress {
    std::string_view name;  // KeyboardEvent.code, or the window's name for its scan code
    // What the key types under the layout, UTF-8 (empty when the front end does not know or
    // the key types nothing). Alt with a key that types something other than its own letter
    // (AltGr-Q typing '@') types that.
    std::string_view text;
    // The letter or digit the layout puts on the key ('a'-'z', '0'-'9'), 0 when none: Ctrl
    // and Alt combinations go by it, as the key is labelled.
    char letter = 0;
    bool shift = false, ctrl = false, alt = false, num_lock = false, repeat = false;
};

struct KeyAction {
    enum class Kind : std::uint8_t {
        none,         // no key for the program
        event,        // `event` is the key
        text,         // a printable key: its characters come as the text it types, each
                      // with the scan code of `event`
        full_screen,  // Alt-Enter: the front end switches its full screen
    };
    Kind kind = Kind::none;
    KeyEvent event{};
    bool operator==(const KeyAction&) const = default;
};

KeyAction decode_key_press(const KeyPress& press);

// Typed text as code page 437 characters, in order, composed first (compose.hpp: a letter
// and its combining accent are the accented letter); a character the code page lacks, or a
// broken one, is nullopt (the front end beeps for it and the program never sees it). A letter
// the code page lacks but folds (fold.hpp: Ł as L) is its fold's characters, then nullopt for
// the beep that says so.
using TypedCharacters = std::vector<std::optional<std::uint8_t>>;
TypedCharacters decode_typed_text(std::string_view utf8);

// The same for text that comes in pieces (one text event per key): a letter that an accent
// may still follow is held back until the next piece or until settle(), which the front end
// calls when a key that is no text comes, or when no accent came in the time a terminal
// gives a sequence.
class TypedText {
public:
    TypedCharacters type(std::string_view utf8);
    TypedCharacters settle();
    bool holding() const { return composer_.holding(); }

private:
    Composer composer_;
};

// The table as a JavaScript object literal {"KeyA":1,...} of the names a page should keep
// from the browser (preventDefault), for embedding in the page.
std::string key_names_script();

}  // namespace kudocard
