/*
 * Turns key presses and typed UTF-8 into the console's key events and code page characters, from
 * one constant table that gives each key its group and scan codes. A front end names a key, and
 * decode_key_press finds its row and lets the group and the modifiers decide between an event at
 * once, the full-screen switch, text still to come, or nothing. For text it gives only the scan
 * code; the characters arrive separately through TypedText, which may hold a letter between calls
 * until an accent joins it or settle() lets it go. Both paths meet in the caller, which has to
 * settle a held letter before it queues a later key, or the two change places.
 */
#include "keyboard/key_table.hpp"

#include <algorithm>
#include <array>

#include "console/cp437.hpp"
#include "console/fold.hpp"

namespace kudocard {

namespace {

using G = KeyGroup;

// name, group, scan code, scan code with Ctrl, character code. The letter keys' scan codes
// are the console's own table (keys.hpp), which Alt with a letter reports.
constexpr KeyName keys[] = {
    {"Escape", G::control, scan::escape, scan::escape, chars::escape},
    {"Backspace", G::control, scan::backspace, scan::backspace, chars::backspace},
    {"Tab", G::control, scan::tab, scan::tab, chars::tab},
    {"Enter", G::control, scan::enter, scan::enter, chars::enter},
    {"NumpadEnter", G::control, scan::enter, scan::enter, chars::enter},

    {"ArrowUp", G::extended, scan::up, scan::up, 0},
    {"ArrowDown", G::extended, scan::down, scan::down, 0},
    {"ArrowLeft", G::extended, scan::left, scan::ctrl_left, 0},
    {"ArrowRight", G::extended, scan::right, scan::ctrl_right, 0},
    {"Home", G::extended, scan::home, scan::ctrl_home, 0},
    {"End", G::extended, scan::end, scan::ctrl_end, 0},
    {"PageUp", G::extended, scan::page_up, scan::page_up, 0},
    {"PageDown", G::extended, scan::page_down, scan::page_down, 0},
    {"Insert", G::extended, scan::insert, scan::insert, 0},
    {"Delete", G::extended, scan::del, scan::del, 0},
    {"F1", G::extended, scan::f1, scan::f1, 0},
    {"F2", G::extended, scan::f1 + 1, scan::f1 + 1, 0},
    {"F3", G::extended, scan::f1 + 2, scan::f1 + 2, 0},
    {"F4", G::extended, scan::f1 + 3, scan::f1 + 3, 0},
    {"F5", G::extended, scan::f1 + 4, scan::f1 + 4, 0},
    {"F6", G::extended, scan::f1 + 5, scan::f1 + 5, 0},
    {"F7", G::extended, scan::f1 + 6, scan::f1 + 6, 0},
    {"F8", G::extended, scan::f1 + 7, scan::f1 + 7, 0},
    {"F9", G::extended, scan::f1 + 8, scan::f1 + 8, 0},
    {"F10", G::extended, scan::f10, scan::f10, 0},
    {"F11", G::extended, scan::f11, scan::f11, 0},
    {"F12", G::extended, scan::f12, scan::f12, 0},

    {"Numpad7", G::keypad, scan::home, scan::ctrl_home, 0},
    {"Numpad8", G::keypad, scan::up, scan::up, 0},
    {"Numpad9", G::keypad, scan::page_up, scan::page_up, 0},
    {"Numpad4", G::keypad, scan::left, scan::ctrl_left, 0},
    {"Numpad6", G::keypad, scan::right, scan::ctrl_right, 0},
    {"Numpad1", G::keypad, scan::end, scan::ctrl_end, 0},
    {"Numpad2", G::keypad, scan::down, scan::down, 0},
    {"Numpad3", G::keypad, scan::page_down, scan::page_down, 0},
    {"Numpad0", G::keypad, scan::insert, scan::insert, 0},
    {"NumpadDecimal", G::keypad, scan::del, scan::del, 0},

    {"ShiftLeft", G::modifier, 0x2A, 0x2A, 0},
    {"ShiftRight", G::modifier, 0x36, 0x36, 0},
    {"ControlLeft", G::modifier, 0x1D, 0x1D, 0},
    {"ControlRight", G::modifier, 0x1D, 0x1D, 0},
    {"AltLeft", G::modifier, 0x38, 0x38, 0},
    {"AltRight", G::modifier, 0x38, 0x38, 0},
    {"Pause", G::pause, 0x45, 0x46, 0},

    {"KeyA", G::printable, scan::of_letter('a'), scan::of_letter('a'), 0},
    {"KeyB", G::printable, scan::of_letter('b'), scan::of_letter('b'), 0},
    {"KeyC", G::printable, scan::of_letter('c'), scan::of_letter('c'), 0},
    {"KeyD", G::printable, scan::of_letter('d'), scan::of_letter('d'), 0},
    {"KeyE", G::printable, scan::of_letter('e'), scan::of_letter('e'), 0},
    {"KeyF", G::printable, scan::of_letter('f'), scan::of_letter('f'), 0},
    {"KeyG", G::printable, scan::of_letter('g'), scan::of_letter('g'), 0},
    {"KeyH", G::printable, scan::of_letter('h'), scan::of_letter('h'), 0},
    {"KeyI", G::printable, scan::of_letter('i'), scan::of_letter('i'), 0},
    {"KeyJ", G::printable, scan::of_letter('j'), scan::of_letter('j'), 0},
    {"KeyK", G::printable, scan::of_letter('k'), scan::of_letter('k'), 0},
    {"KeyL", G::printable, scan::of_letter('l'), scan::of_letter('l'), 0},
    {"KeyM", G::printable, scan::of_letter('m'), scan::of_letter('m'), 0},
    {"KeyN", G::printable, scan::of_letter('n'), scan::of_letter('n'), 0},
    {"KeyO", G::printable, scan::of_letter('o'), scan::of_letter('o'), 0},
    {"KeyP", G::printable, scan::of_letter('p'), scan::of_letter('p'), 0},
    {"KeyQ", G::printable, scan::of_letter('q'), scan::of_letter('q'), 0},
    {"KeyR", G::printable, scan::of_letter('r'), scan::of_letter('r'), 0},
    {"KeyS", G::printable, scan::of_letter('s'), scan::of_letter('s'), 0},
    {"KeyT", G::printable, scan::of_letter('t'), scan::of_letter('t'), 0},
    {"KeyU", G::printable, scan::of_letter('u'), scan::of_letter('u'), 0},
    {"KeyV", G::printable, scan::of_letter('v'), scan::of_letter('v'), 0},
    {"KeyW", G::printable, scan::of_letter('w'), scan::of_letter('w'), 0},
    {"KeyX", G::printable, scan::of_letter('x'), scan::of_letter('x'), 0},
    {"KeyY", G::printable, scan::of_letter('y'), scan::of_letter('y'), 0},
    {"KeyZ", G::printable, scan::of_letter('z'), scan::of_letter('z'), 0},
    {"Digit1", G::printable, 0x02, 0x02, 0},
    {"Digit2", G::printable, 0x03, 0x03, 0},
    {"Digit3", G::printable, 0x04, 0x04, 0},
    {"Digit4", G::printable, 0x05, 0x05, 0},
    {"Digit5", G::printable, 0x06, 0x06, 0},
    {"Digit6", G::printable, 0x07, 0x07, 0},
    {"Digit7", G::printable, 0x08, 0x08, 0},
    {"Digit8", G::printable, 0x09, 0x09, 0},
    {"Digit9", G::printable, 0x0A, 0x0A, 0},
    {"Digit0", G::printable, 0x0B, 0x0B, 0},
    {"Minus", G::printable, 0x0C, 0x0C, 0},
    {"Equal", G::printable, 0x0D, 0x0D, 0},
    {"BracketLeft", G::printable, 0x1A, 0x1A, 0},
    {"BracketRight", G::printable, 0x1B, 0x1B, 0},
    {"Semicolon", G::printable, 0x27, 0x27, 0},
    {"Quote", G::printable, 0x28, 0x28, 0},
    {"Backquote", G::printable, 0x29, 0x29, 0},
    {"Backslash", G::printable, 0x2B, 0x2B, 0},
    {"Comma", G::printable, 0x33, 0x33, 0},
    {"Period", G::printable, 0x34, 0x34, 0},
    {"Slash", G::printable, 0x35, 0x35, 0},
    {"IntlBackslash", G::printable, 0x56, 0x56, 0},
    {"Space", G::printable, 0x39, 0x39, 0},
    {"Numpad5", G::printable, 0x4C, 0x4C, 0},
    {"NumpadDivide", G::printable, 0x35, 0x35, 0},
    {"NumpadMultiply", G::printable, 0x37, 0x37, 0},
    {"NumpadSubtract", G::printable, 0x4A, 0x4A, 0},
    {"NumpadAdd", G::printable, 0x4E, 0x4E, 0},
};

// Lower case only: 'A' is no letter here, so a KeyPress must carry its letter in lower case for
// the Alt and Ctrl combinations to be found.
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The key's own letter or digit typed as text ("a" or "A" for a key labelled A).
bool text_is_letter(std::string_view text, char letter) {
    // A character outside ASCII takes two bytes or more in UTF-8, so it is never the key's own.
    // Letter 0 marks a key without a letter or digit, for which whatever text it brings counts as
    // another character.
    if (text.size() != 1 || letter == 0) return false;
    const char c = text[0];
    // Shift or Caps Lock may have made the text upper case: for 'Q', 'Q' - 'A' + 'a' is 'q', which
    // matches letter 'q'. A digit matches only itself, so '!' on the 1 key does not.
    return c == letter || (c >= 'A' && c <= 'Z' && c - 'A' + 'a' == letter);
}

}  // namespace

// The span looks into a constant of static storage, so it and the names in it stay valid for the
// whole run.
std::span<const KeyName> key_table() { return keys; }

// The names given here have to be spelled as in the key table, since find_key compares them as
// text. Anything but a lower-case letter or a digit gives an empty name.
std::string_view letter_key_name(char letter) {
    static constexpr std::string_view letters[26] = {
        "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
        "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
        "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
    // Starts at 0, unlike the table's rows, because the digit's value is the index.
    static constexpr std::string_view digits[10] = {"Digit0", "Digit1", "Digit2", "Digit3",
                                                    "Digit4", "Digit5", "Digit6", "Digit7",
                                                    "Digit8", "Digit9"};
    if (is_letter(letter)) return letters[letter - 'a'];
    if (is_digit(letter)) return digits[letter - '0'];
    return {};
}

// Counts from 1, as the keys are labelled: 12 gives names[11], "F12", and 0 or 13 an empty name.
std::string_view function_key_name(int n) {
    static constexpr std::string_view names[12] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                   "F7", "F8", "F9", "F10", "F11", "F12"};
    return n >= 1 && n <= 12 ? names[n - 1] : std::string_view();
}

// The pointer is into the constant table, so the caller neither owns it nor has to copy the row;
// null when no row has the name.
const KeyName* find_key(std::string_view name) {
    const auto* row = std::find_if(std::begin(keys), std::end(keys),
                                   [&](const KeyName& k) { return k.name == name; });
    return row == std::end(keys) ? nullptr : row;
}

// The order of the tests matters: groups that mean the same under any layout are settled in the
// switch, and only keys that type go on to the Alt and Ctrl rules below. press.text is looked at
// only for a key without a row and for Alt without Ctrl, so the caller need not fill it otherwise.
KeyAction decode_key_press(const KeyPress& press) {
    using Kind = KeyAction::Kind;
    const auto event = [](KeyEvent e) { return KeyAction{Kind::event, e}; };
    const KeyName* key = find_key(press.name);
    if (!key) {
        // A key without a place in the table (a layout's extra key) may still type something.
        if (press.ctrl || (press.alt && press.text.empty())) return {};
        // Character 0 stands for "see the text event", and without a row there is no scan code to
        // give with it.
        return {Kind::text, KeyEvent::character(0)};
    }
    // Used by the extended and keypad groups alone: Ctrl-Home reports ctrl_home, where Home
    // reports home. The other groups take key->scan or the letter's own code.
    const std::uint8_t scan_code = press.ctrl ? key->ctrl_scan : key->scan;

    switch (key->group) {
    case G::modifier:
        // A modifier held down repeats; only its first key down is reported.
        if (press.repeat) return {};
        return event(KeyEvent::modifier_alone());
    case G::pause:
        if (press.ctrl) return event(KeyEvent::break_pressed());  // Ctrl-Break
        return {};
    case G::control:
        if (press.alt) {
            // Alt-Enter switches the full screen; Alt with Esc, Backspace or Tab is no key of
            // the program (neither the key alone nor Alt with a letter).
            if (key->ch != chars::enter || press.repeat) return {};
            // NumpadEnter has the same character code as Enter and so switches too. Repeats were
            // turned away above, or holding the keys would switch back and forth.
            return {Kind::full_screen, {}};
        }
        // Shift-Tab goes out as an extended key, without a character code, which is what tells it
        // from Tab. Ctrl makes no difference in this group.
        if (key->ch == chars::tab && press.shift) return event(KeyEvent::extended(scan::tab));
        return event(KeyEvent::character(key->ch, key->scan));
    case G::extended: return event(KeyEvent::extended(scan_code));
    case G::keypad:
        // Without Num Lock, Numpad7 is Home; with it the key goes on to the typing rules and its
        // digit comes as text. Numpad5 is in the printable group, so Num Lock is not asked for it.
        if (!press.num_lock) return event(KeyEvent::extended(scan_code));
        break;
    case G::printable: break;
    }

    // A key that types: Alt and Ctrl with the key's letter or digit make combinations of
    // their own; otherwise the key's text is what it types.
    const char letter = press.letter;
    // Text "@" on the Q key differs from letter 'q' and is typed; text "q", or none, leaves Alt-Q
    // a combination.
    if (press.alt && !press.ctrl) {
        // AltGr reaches the front end as right Alt on many layouts: a key that types another
        // character with it (AltGr-Q typing @) is that character, not an Alt combination.
        if (!press.text.empty() && !text_is_letter(press.text, letter))
            return {Kind::text, KeyEvent::character(0, key->scan)};
        // The scan code follows the letter the layout gives, not the key's place: where the key
        // named KeyQ types 'a', Alt with it reports the code of A.
        if (is_letter(letter)) return event(KeyEvent::extended(scan::of_letter(letter)));
        if (is_digit(letter)) return event(KeyEvent::extended(scan::of_alt_digit(letter)));
        return {};
    }
    // Ctrl with a letter gives codes 1 to 26: for 'c', 'c' - 'a' + 1 is 3.
    if (press.ctrl && !press.alt && is_letter(letter)) {
        // Ctrl-C too is a key with a character code: a field entry ends on it, a key wait
        // takes it like any other key.
        return event(KeyEvent::character(static_cast<std::uint8_t>(letter - 'a' + 1),
                                         scan::of_letter(letter)));
    }
    // Alt alone has returned by now, so what ends here is Ctrl with a key that has no letter, or
    // Ctrl and Alt together.
    if (press.ctrl || press.alt) return {};
    return {Kind::text, KeyEvent::character(0, key->scan)};
}

namespace {

// Appends one entry for each code page byte, and an empty one when the character has no byte or
// was folded to others. A folded character thus leaves both its replacement and a refusal, and the
// count of entries may differ from the count of characters.
void put_on_code_page(const std::u32string& text, TypedCharacters& out) {
    for (char32_t ch : text) {
        const CodePageTyping typed = type_on_code_page(ch);
        for (const char byte : typed.bytes) out.emplace_back(static_cast<std::uint8_t>(byte));
        if (typed.bytes.empty() || typed.folded) out.emplace_back(std::nullopt);
    }
}

}  // namespace

// A last letter may stay in composer_ and be absent from the result: "e" in one call can still
// join a combining accent that opens the next. The caller has to call settle() when none follows.
TypedCharacters TypedText::type(std::string_view utf8) {
    TypedCharacters typed;
    std::u32string settled;
    while (!utf8.empty()) {
        const Utf8Step step = step_utf8(utf8);
        if (step.status == Utf8Step::Status::ok) {
            composer_.push(step.ch, settled);
        } else {
            // The held letter goes out before the refusal of the malformed bytes, which keeps the
            // typed order and stops an accent after them from joining a letter before them.
            composer_.settle(settled);
            put_on_code_page(settled, typed);
            // Already put out; left in place, these characters would be put out again after the
            // loop.
            settled.clear();
            typed.push_back(std::nullopt);
        }
        // At least one byte goes at each step, so a step of length 0 cannot keep the loop running
        // forever.
        utf8.remove_prefix(std::max<std::size_t>(step.length, 1));
        // A sequence cut off by the end of the text counts as one refusal, and its bytes are not
        // kept for the next call.
        if (step.status == Utf8Step::Status::incomplete) break;
    }
    put_on_code_page(settled, typed);
    return typed;
}

TypedCharacters TypedText::settle() {
    std::u32string settled;
    composer_.settle(settled);
    TypedCharacters typed;
    put_on_code_page(settled, typed);
    return typed;
}

// For text that is complete in itself: the composer is local, so no letter is carried in from
// earlier text, and settling after type() adds the letter still held at the end.
TypedCharacters decode_typed_text(std::string_view utf8) {
    TypedText text;
    TypedCharacters typed = text.type(utf8);
    for (const auto code : text.settle()) typed.push_back(code);
    return typed;
}

// Writes the table's names as an object literal, {"Escape":1,"Backspace":1,...}. Names go in
// unescaped, so a name in the table must not contain a quote or a backslash.
std::string key_names_script() {
    std::string script = "{";
    for (const KeyName& key : keys) {
        // Longer than the opening brace means that an entry is there already, so the comma goes
        // before each name but the first.
        if (script.size() > 1) script += ',';
        script += '"';
        script += key.name;
        script += "\":1";
    }
    return script + "}";
}

}  // namespace kudocard
