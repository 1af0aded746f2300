#include "front/window/window_keys.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

namespace kudocard {

namespace {

// How long a typed letter waits for a combining accent in the next text event, as long as
// a terminal gives the rest of a sequence.
constexpr auto accent_time = std::chrono::milliseconds(25);

struct ScancodeName {
    SDL_Scancode code;
    std::string_view name;  // the key table's
};

// The keys outside the runs of letters, digits and function keys (key_name).
constexpr ScancodeName named_keys[] = {
    // SDL's scan code, the key table's name
    {SDL_SCANCODE_ESCAPE, "Escape"},
    {SDL_SCANCODE_BACKSPACE, "Backspace"},
    {SDL_SCANCODE_TAB, "Tab"},
    {SDL_SCANCODE_RETURN, "Enter"},
    {SDL_SCANCODE_KP_ENTER, "NumpadEnter"},
    {SDL_SCANCODE_UP, "ArrowUp"},
    {SDL_SCANCODE_DOWN, "ArrowDown"},
    {SDL_SCANCODE_LEFT, "ArrowLeft"},
    {SDL_SCANCODE_RIGHT, "ArrowRight"},
    {SDL_SCANCODE_HOME, "Home"},
    {SDL_SCANCODE_END, "End"},
    {SDL_SCANCODE_PAGEUP, "PageUp"},
    {SDL_SCANCODE_PAGEDOWN, "PageDown"},
    {SDL_SCANCODE_INSERT, "Insert"},
    {SDL_SCANCODE_DELETE, "Delete"},
    {SDL_SCANCODE_KP_7, "Numpad7"},
    {SDL_SCANCODE_KP_8, "Numpad8"},
    {SDL_SCANCODE_KP_9, "Numpad9"},
    {SDL_SCANCODE_KP_4, "Numpad4"},
    {SDL_SCANCODE_KP_5, "Numpad5"},
    {SDL_SCANCODE_KP_6, "Numpad6"},
    {SDL_SCANCODE_KP_1, "Numpad1"},
    {SDL_SCANCODE_KP_2, "Numpad2"},
    {SDL_SCANCODE_KP_3, "Numpad3"},
    {SDL_SCANCODE_KP_0, "Numpad0"},
    {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"},
    {SDL_SCANCODE_KP_DIVIDE, "NumpadDivide"},
    {SDL_SCANCODE_KP_MULTIPLY, "NumpadMultiply"},
    {SDL_SCANCODE_KP_MINUS, "NumpadSubtract"},
    {SDL_SCANCODE_KP_PLUS, "NumpadAdd"},
    {SDL_SCANCODE_LSHIFT, "ShiftLeft"},
    {SDL_SCANCODE_RSHIFT, "ShiftRight"},
    {SDL_SCANCODE_LCTRL, "ControlLeft"},
    {SDL_SCANCODE_RCTRL, "ControlRight"},
    {SDL_SCANCODE_LALT, "AltLeft"},
    {SDL_SCANCODE_RALT, "AltRight"},
    {SDL_SCANCODE_PAUSE, "Pause"},
    {SDL_SCANCODE_MINUS, "Minus"},
    {SDL_SCANCODE_EQUALS, "Equal"},
    {SDL_SCANCODE_LEFTBRACKET, "BracketLeft"},
    {SDL_SCANCODE_RIGHTBRACKET, "BracketRight"},
    {SDL_SCANCODE_SEMICOLON, "Semicolon"},
    {SDL_SCANCODE_APOSTROPHE, "Quote"},
    {SDL_SCANCODE_GRAVE, "Backquote"},
    {SDL_SCANCODE_BACKSLASH, "Backslash"},
    {SDL_SCANCODE_COMMA, "Comma"},
    {SDL_SCANCODE_PERIOD, "Period"},
    {SDL_SCANCODE_SLASH, "Slash"},
    {SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"},
    {SDL_SCANCODE_SPACE, "Space"},
};

// The text of the text event that SDL queued with a key down, empty when there is none. SDL
// queues it right behind the key down, in the same step, so it is the next event or there is
// none: a text event further on is another key's, or comes without a key down of its own (a
// key SDL has no scan code for, an input method's text).
std::string queued_text() {
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 ||
        next.type != SDL_TEXTINPUT)
        return {};
    return next.text.text;
}

KeyPress key_press(const SDL_KeyboardEvent& key) {
    const SDL_Keycode sym = key.keysym.sym;
    const Uint16 mod = key.keysym.mod;
    KeyPress press;
    press.name = key_name(key.keysym.scancode);
    press.shift = (mod & KMOD_SHIFT) != 0;
    press.ctrl = (mod & KMOD_CTRL) != 0;
    press.alt = (mod & KMOD_ALT) != 0;
    press.num_lock = (mod & KMOD_NUM) != 0;
    press.repeat = key.repeat != 0;
    if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9))
        press.letter = static_cast<char>(sym);
    return press;
}

}  // namespace

std::string_view key_name(SDL_Scancode code) {
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
        return letter_key_name(static_cast<char>('a' + (code - SDL_SCANCODE_A)));
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9)
        return letter_key_name(static_cast<char>('1' + (code - SDL_SCANCODE_1)));
    if (code == SDL_SCANCODE_0) return letter_key_name('0');
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12)
        return function_key_name(1 + (code - SDL_SCANCODE_F1));
    const auto* row = std::find_if(std::begin(named_keys), std::end(named_keys),
                                   [code](const ScancodeName& k) { return k.code == code; });
    return row == std::end(named_keys) ? std::string_view() : row->name;
}

KeyAction::Kind WindowKeys::key_down(const SDL_KeyboardEvent& key) {
    KeyPress press = key_press(key);
    std::string text;
    if (press.alt && !press.ctrl) text = queued_text();
    press.text = text;

    const KeyAction action = decode_key_press(press);
    // A key that brings no text leaves the next text event alone.
    text_taken_ = action.kind != KeyAction::Kind::text && !queued_text().empty();
    if (action.kind == KeyAction::Kind::text) text_scan_ = action.event.scan;
    if (action.kind == KeyAction::Kind::event) {
        // A letter held for its accent was typed before this key.
        if (typed_.holding()) put_typed(typed_.settle(), 0);
        pending_.push_back(action.event);
    }
    return action.kind;
}

void WindowKeys::text(const char* utf8) {
    if (text_taken_) {  // the key down already said what this key means
        text_taken_ = false;
        return;
    }
    put_typed(typed_.type(utf8), text_scan_);
    if (typed_.holding()) typed_settles_at_ = Clock::now() + accent_time;
    text_scan_ = 0;
}

bool WindowKeys::settle_if_due(Instant now) {
    if (!typed_.holding() || now < typed_settles_at_) return false;
    put_typed(typed_.settle(), 0);
    return true;
}

std::optional<Instant> WindowKeys::settles_at() const {
    if (!typed_.holding()) return std::nullopt;
    return typed_settles_at_;
}

std::optional<KeyEvent> WindowKeys::next() {
    if (pending_.empty()) return std::nullopt;
    const KeyEvent key = pending_.front();
    pending_.erase(pending_.begin());
    return key;
}

void WindowKeys::put_typed(const TypedCharacters& typed, std::uint8_t scan_code) {
    for (const auto code : typed) {
        if (code) pending_.push_back(KeyEvent::character(*code, scan_code));
        else refused_();  // no such character on the PC: dropped
    }
}

}  // namespace kudocard
