#include "keyboard/terminal_keys.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "console/cp437.hpp"
#include "console/fold.hpp"
#include "keyboard/key_table.hpp"

namespace kudocard {
namespace {

constexpr char esc = '\x1b';
// A sequence this long without its final byte is no key: it is refused rather than held.
constexpr std::size_t longest_sequence = 64;

struct Modifiers {
    bool shift = false, ctrl = false, alt = false;
};

// The modifier parameter: 1 + a bit each for Shift, Alt, Ctrl, then Meta (xterm) or Super,
// Hyper and Meta (kitty), then Caps Lock and Num Lock. The PC has only Alt for the others;
// the locks are left out.
Modifiers modifiers_of(int parameter) {
    const int bits = parameter > 1 ? parameter - 1 : 0;
    Modifiers m;
    m.shift = (bits & 1) != 0;
    m.alt = (bits & (2 | 8 | 16 | 32)) != 0;
    m.ctrl = (bits & 4) != 0;
    return m;
}

// What a stretch of bytes stands for.
struct Meaning {
    enum class Kind : std::uint8_t {
        press,    // a key with modifiers, for the key table
        text,     // a typed character, ch
        nothing,  // a key the program has no use for (Alt with a punctuation key)
        refused,  // nothing the PC has
    };
    Kind kind = Kind::nothing;
    std::string_view name;  // press: the key's name in the key table
    char letter = 0;        // press: the letter or digit on the key
    Modifiers modifiers;
    char32_t ch = 0;

    static Meaning press(std::string_view key, Modifiers m, char on_key = 0) {
        return {Kind::press, key, on_key, m, 0};
    }
    static Meaning text(char32_t c) { return {Kind::text, {}, 0, {}, c}; }
    static Meaning none() { return {}; }
    static Meaning refuse() { return {Kind::refused, {}, 0, {}, 0}; }
};

// A decided stretch: its length in bytes and its meaning.
struct Step {
    std::size_t length;
    Meaning meaning;
};

// A character typed with modifiers: Ctrl and Alt with a letter or digit are combinations of
// their own; without them a key types its character.
Meaning character_with(char32_t ch, Modifiers m) {
    if (!m.ctrl && !m.alt) {
        if (m.shift && ch >= U'a' && ch <= U'z') ch = ch - U'a' + U'A';
        return Meaning::text(ch);
    }
    char letter = 0;
    if (ch >= U'a' && ch <= U'z') letter = static_cast<char>(ch);
    if (ch >= U'A' && ch <= U'Z') letter = static_cast<char>(ch - U'A' + U'a');
    if (ch >= U'0' && ch <= U'9') letter = static_cast<char>(ch);
    if (letter == 0) return Meaning::none();
    return Meaning::press(letter_key_name(letter), m, letter);
}

// A control character: the key that sends it.
Meaning control_character(unsigned char c, Modifiers m) {
    switch (c) {
    case '\r':
    case '\n': return Meaning::press("Enter", m);  // a pasted line ends with '\n'
    case '\t': return Meaning::press("Tab", m);
    case 0x08:
    case 0x7F: return Meaning::press("Backspace", m);
    case esc: return Meaning::press("Escape", m);
    default: break;
    }
    if (c >= 1 && c <= 26) {
        m.ctrl = true;
        const char letter = static_cast<char>('a' + c - 1);
        return Meaning::press(letter_key_name(letter), m, letter);
    }
    return Meaning::none();  // Ctrl with Space, \ ] ^ _: no key of the editor
}

// A key sent by its code (CSI code ; modifiers u, CSI 27 ; modifiers ; code ~): a character,
// or one of the codes kitty gives the keys that have none.
Meaning key_of_code(int code, Modifiers m) {
    if (code == 9 || code == 13 || code == 27 || code == 127 || code == 8)
        return control_character(static_cast<unsigned char>(code), m);
    if (code >= 57399 && code <= 57416) {  // the keypad's typing keys: 0-9 . / * - + Enter = ,
        constexpr std::string_view typed = "0123456789./*-+\r=,";
        const char c = typed[static_cast<std::size_t>(code - 57399)];
        if (c == '\r') return Meaning::press("NumpadEnter", m);
        return character_with(static_cast<char32_t>(c), m);
    }
    if (code >= 57417 && code <= 57426) {  // the keypad's editing keys
        constexpr std::array<std::string_view, 10> keys = {
            "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp",
            "PageDown",  "Home",       "End",     "Insert",    "Delete"};
        return Meaning::press(keys[static_cast<std::size_t>(code - 57417)], m);
    }
    if (code >= 57344 && code <= 63743) return Meaning::none();  // other keys without a character
    if (code < 32 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return Meaning::refuse();
    return character_with(static_cast<char32_t>(code), m);
}

// The keys numbered in CSI n ~ (and rxvt's CSI n $, n ^, n @): VT220's numbers, the Linux
// console's and rxvt's. F13-F20 are Shift with F1-F8, as xterm and the Linux console have it.
Meaning numbered_key(int n, Modifiers m) {
    switch (n) {
    case 1:
    case 7: return Meaning::press("Home", m);
    case 2: return Meaning::press("Insert", m);
    case 3: return Meaning::press("Delete", m);
    case 4:
    case 8: return Meaning::press("End", m);
    case 5: return Meaning::press("PageUp", m);
    case 6: return Meaning::press("PageDown", m);
    default: break;
    }
    int f = 0;
    if (n >= 11 && n <= 15) f = n - 10;       // F1-F5
    else if (n >= 17 && n <= 21) f = n - 11;  // F6-F10
    else if (n == 23 || n == 24) f = n - 12;  // F11, F12
    if (f > 0) return Meaning::press(function_key_name(f), m);
    constexpr int shifted[] = {25, 26, 28, 29, 31, 32, 33, 34};  // F13-F20
    for (std::size_t i = 0; i < std::size(shifted); ++i) {
        if (shifted[i] == n) {
            m.shift = true;
            return Meaning::press(function_key_name(static_cast<int>(i) + 1), m);
        }
    }
    return Meaning::refuse();
}

// The key of a final letter: A-D the arrows, H and F Home and End, P-S F1-F4.
std::string_view lettered_key(char final_byte) {
    switch (final_byte) {
    case 'A': return "ArrowUp";
    case 'B': return "ArrowDown";
    case 'C': return "ArrowRight";
    case 'D': return "ArrowLeft";
    case 'H': return "Home";
    case 'F': return "End";
    case 'P': return "F1";
    case 'Q': return "F2";
    case 'R': return "F3";
    case 'S': return "F4";
    default: return {};
    }
}

// CSI parameters: numbers between ';', each one's first ':' part (kitty adds more after ':').
// A missing number is -1. False when they are not numbers (private markers < = > ?).
bool parse_parameters(std::string_view text, std::vector<int>& out) {
    out.clear();
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        std::string_view field = text.substr(start, end - start);
        field = field.substr(0, field.find(':'));
        int value = -1;
        if (!field.empty()) {
            const auto [p, error] =
                std::from_chars(field.data(), field.data() + field.size(), value);
            if (error != std::errc{} || p != field.data() + field.size()) return false;
        }
        out.push_back(value);
        if (end == text.size()) return true;
        start = end + 1;
    }
}

// The meaning of a whole CSI sequence: its parameters and final byte.
Meaning csi_meaning(std::string_view parameters, char final_byte) {
    std::vector<int> p;
    if (!parse_parameters(parameters, p)) return Meaning::refuse();
    const auto at = [&](std::size_t i) { return i < p.size() ? p[i] : -1; };
    const Modifiers m = modifiers_of(at(1));
    switch (final_byte) {
    case '~':
        if (at(0) == 27 && p.size() >= 3) return key_of_code(at(2), m);  // modifyOtherKeys
        return numbered_key(at(0), m);
    case '$':
    case '^':
    case '@': {  // rxvt: Shift, Ctrl, Ctrl and Shift
        if (p.size() != 1) return Meaning::refuse();
        Modifiers r;
        r.shift = final_byte != '^';
        r.ctrl = final_byte != '$';
        return numbered_key(at(0), r);
    }
    case 'u':
        if (p.empty()) return Meaning::refuse();
        return key_of_code(at(0), m);
    case 'Z': {  // Shift-Tab
        Modifiers s = m;
        s.shift = true;
        return Meaning::press("Tab", s);
    }
    case 'E':
    case 'G': return Meaning::none();  // the keypad's middle key
    case 'a':
    case 'b':
    case 'c':
    case 'd': {  // rxvt: Shift with an arrow
        if (!p.empty()) return Meaning::refuse();
        Modifiers s;
        s.shift = true;
        return Meaning::press(lettered_key(static_cast<char>(final_byte - 'a' + 'A')), s);
    }
    default: break;
    }
    const std::string_view key = lettered_key(final_byte);
    if (key.empty() || at(0) > 1 || p.size() > 2) return Meaning::refuse();
    return Meaning::press(key, m);
}

// The meaning of SS3 (Esc O) with its parameters and final byte: the cursor keys and F1-F4
// in the terminal's application mode, rxvt's Ctrl with an arrow, the keypad's keys.
Meaning ss3_meaning(std::string_view parameters, char final_byte) {
    std::vector<int> p;
    if (!parse_parameters(parameters, p)) return Meaning::refuse();
    // Some terminals put the modifier straight after Esc O (Esc O 5 D), others as xterm does.
    const Modifiers m = modifiers_of(p.size() >= 2 ? p[1] : p.size() == 1 ? p[0] : -1);
    if (final_byte >= 'a' && final_byte <= 'd' && p.empty()) {
        Modifiers c;
        c.ctrl = true;
        return Meaning::press(lettered_key(static_cast<char>(final_byte - 'a' + 'A')), c);
    }
    if (final_byte == 'M') return Meaning::press("NumpadEnter", m);
    if (final_byte >= 'j' && final_byte <= 'y') {
        constexpr std::string_view typed = "*+,-./0123456789";
        return character_with(
            static_cast<char32_t>(typed[static_cast<std::size_t>(final_byte - 'j')]), m);
    }
    if (final_byte == 'X') return character_with(U'=', m);
    if (final_byte == 'E') return Meaning::none();
    const std::string_view key = lettered_key(final_byte);
    if (key.empty()) return Meaning::refuse();
    return Meaning::press(key, m);
}

Meaning with_alt(Meaning meaning) {
    meaning.modifiers.alt = true;
    if (meaning.kind == Meaning::Kind::text) return character_with(meaning.ch, meaning.modifiers);
    return meaning;
}

// A CSI or SS3 sequence from s[start] (the byte after Esc: '[' or 'O'); nullopt while it is
// not complete.
std::optional<Step> parse_sequence(std::string_view s, std::size_t start) {
    const char kind = s[start];
    std::size_t i = start + 1;
    if (kind == '[' && i < s.size() && s[i] == '[') {  // the Linux console's F1-F5: Esc [ [ A-E
        if (i + 1 >= s.size()) return std::nullopt;
        const char f = s[i + 1];
        if (f >= 'A' && f <= 'E')
            return Step{i + 2, Meaning::press(function_key_name(f - 'A' + 1), {})};
        return Step{f >= 0x20 && f < 0x7F ? i + 2 : i + 1, Meaning::refuse()};
    }
    const std::size_t parameters_start = i;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x30 && c <= 0x3F) {  // parameters
            ++i;
            continue;
        }
        const std::string_view parameters = s.substr(parameters_start, i - parameters_start);
        const bool rxvt_final = kind == '[' && c == '$';
        if (c >= 0x40 && c <= 0x7E) {
            const char final_byte = static_cast<char>(c);
            return Step{i + 1, kind == '[' ? csi_meaning(parameters, final_byte)
                                           : ss3_meaning(parameters, final_byte)};
        }
        if (rxvt_final) return Step{i + 1, csi_meaning(parameters, '$')};
        if (c >= 0x20 && c <= 0x2F) {  // intermediate bytes: no key has them
            while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
                   static_cast<unsigned char>(s[i]) <= 0x2F)
                ++i;
            if (i >= s.size()) break;
            const auto f = static_cast<unsigned char>(s[i]);
            return Step{f >= 0x40 && f <= 0x7E ? i + 1 : i, Meaning::refuse()};
        }
        // A byte that cannot be in a sequence: the sequence is broken off before it.
        return Step{i, Meaning::refuse()};
    }
    if (s.size() >= longest_sequence) return Step{s.size(), Meaning::refuse()};
    return std::nullopt;
}

// One UTF-8 character from s[start]; nullopt while it is not complete.
std::optional<Step> parse_character(std::string_view s, std::size_t start, Modifiers m) {
    const Utf8Step u = step_utf8(s.substr(start));
    switch (u.status) {
    case Utf8Step::Status::incomplete: return std::nullopt;
    case Utf8Step::Status::invalid: return Step{start + u.length, Meaning::refuse()};
    case Utf8Step::Status::ok: break;
    }
    return Step{start + u.length, character_with(u.ch, m)};
}

// The stretch at the front of s (not empty); nullopt while its bytes are not all in.
std::optional<Step> parse(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c != esc) {
        if (c < 0x20 || c == 0x7F) return Step{1, control_character(c, {})};
        return parse_character(s, 0, {});
    }
    if (s.size() < 2) return std::nullopt;
    const auto next = static_cast<unsigned char>(s[1]);
    if (next == '[' || next == 'O') {
        if (s.size() < 3) return std::nullopt;
        return parse_sequence(s, 1);
    }
    Modifiers alt;
    alt.alt = true;
    if (next == esc) {
        // Alt with a key that sends a sequence (rxvt, screen), or Alt with Esc.
        if (s.size() < 3) return std::nullopt;
        if (s[2] == '[' || s[2] == 'O') {
            if (s.size() < 4) return std::nullopt;
            const std::optional<Step> inner = parse_sequence(s, 2);
            if (!inner) return std::nullopt;
            return Step{inner->length, with_alt(inner->meaning)};
        }
        return Step{2, control_character(esc, alt)};
    }
    // Esc Tab is the Linux console's Shift-Tab (and Alt-Tab elsewhere, no key either way).
    if (next == '\t') return Step{2, Meaning::press("Tab", Modifiers{true, false, false})};
    if (next < 0x20 || next == 0x7F) return Step{2, control_character(next, alt)};
    return parse_character(s, 1, alt);
}

// What the bytes at the front mean when nothing more came for them in time.
Step decide_by_time(std::string_view s) {
    Modifiers alt;
    alt.alt = true;
    if (s == "\x1b") return {1, Meaning::press("Escape", {})};
    if (s == "\x1b\x1b") return {2, Meaning::press("Escape", alt)};
    if (s == "\x1bO") return {2, Meaning::press("KeyO", alt, 'o')};
    if (s == "\x1b[") return {2, Meaning::none()};  // Alt with [
    return {s.size(), Meaning::refuse()};           // a sequence or character cut short
}

// The PC scan code of a key that types an ASCII character, 0 where none matters.
std::uint8_t scan_of_typed(char32_t ch) {
    if (ch == U' ') return 0x39;
    char letter = 0;
    if (ch >= U'a' && ch <= U'z') letter = static_cast<char>(ch);
    if (ch >= U'A' && ch <= U'Z') letter = static_cast<char>(ch - U'A' + U'a');
    if (ch >= U'0' && ch <= U'9') letter = static_cast<char>(ch);
    if (letter == 0) return 0;
    const KeyName* key = find_key(letter_key_name(letter));
    return key ? key->scan : 0;
}

}  // namespace

void TerminalKeys::feed(std::string_view bytes, Instant at) {
    // What was held back and waited its time out is decided before the new bytes join it.
    if (at - last_byte_ >= sequence_time) decode(true);
    bytes_.append(bytes);
    last_byte_ = at;
}

std::optional<TerminalInput> TerminalKeys::next(Instant now) {
    if (decoded_.empty()) decode(now - last_byte_ >= sequence_time);
    if (decoded_.empty()) return std::nullopt;
    const TerminalInput input = decoded_.front();
    decoded_.pop_front();
    return input;
}

std::optional<Instant> TerminalKeys::decision_time() const {
    if (bytes_.empty() && !composer_.holding()) return std::nullopt;
    return last_byte_ + sequence_time;
}

void TerminalKeys::decode(bool time_is_up) {
    std::size_t done = 0;
    while (done < bytes_.size()) {
        const std::string_view rest = std::string_view(bytes_).substr(done);
        std::optional<Step> step = parse(rest);
        if (!step) {
            if (!time_is_up) {
                // An accent may be on its way for the held letter only if a character is.
                if (static_cast<unsigned char>(rest[0]) < 0x80) settle_text();
                break;
            }
            step = decide_by_time(rest);
        }
        done += step->length;
        const Meaning& m = step->meaning;
        switch (m.kind) {
        case Meaning::Kind::text: put_text(m.ch); break;
        case Meaning::Kind::press: {
            KeyPress press;
            press.name = m.name;
            press.letter = m.letter;
            press.shift = m.modifiers.shift;
            press.ctrl = m.modifiers.ctrl;
            press.alt = m.modifiers.alt;
            const KeyAction action = decode_key_press(press);
            // Alt-Enter is the window's full screen; a terminal has its own use for it.
            if (action.kind == KeyAction::Kind::event) put_key(action.event);
            else settle_text();
            break;
        }
        case Meaning::Kind::nothing: settle_text(); break;
        case Meaning::Kind::refused:
            settle_text();
            decoded_.push_back({TerminalInput::Kind::refused, {}});
            break;
        }
    }
    bytes_.erase(0, done);
    if (time_is_up && bytes_.empty()) settle_text();
}

void TerminalKeys::put_key(const KeyEvent& key) {
    settle_text();
    decoded_.push_back({TerminalInput::Kind::key, key});
}

void TerminalKeys::put_text(char32_t ch) {
    std::u32string settled;
    composer_.push(ch, settled);
    put_settled(settled);
}

void TerminalKeys::settle_text() {
    std::u32string settled;
    composer_.settle(settled);
    put_settled(settled);
}

void TerminalKeys::put_settled(const std::u32string& text) {
    for (char32_t c : text) {
        // A letter the code page lacks is typed as its fold, with the beep of a refusal.
        const CodePageTyping typed = type_on_code_page(c);
        for (const char byte : typed.bytes) {
            const auto code = static_cast<std::uint8_t>(byte);
            decoded_.push_back({TerminalInput::Kind::key,
                                KeyEvent::character(code, scan_of_typed(typed.folded ? code : c))});
        }
        if (typed.bytes.empty() || typed.folded)
            decoded_.push_back({TerminalInput::Kind::refused, {}});
    }
}

}  // namespace kudocard
