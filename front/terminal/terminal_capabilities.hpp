// The terminal description's strings and flags the device uses, looked up once when the
// terminal is taken over (after newterm), so that no frame looks anything up again.
#pragma once

#include <string>

namespace kudocard {

// A capability's string, or nullptr where the terminal lacks it or cancels it.
const char* capability(const char* name);

struct TerminalCapabilities {
    const char* place_cursor = nullptr;   // cup: a screen is drawn by placing the cursor
    const char* plain = nullptr;          // sgr0
    const char* cursor_shape = nullptr;   // Ss: the cursor's shape (DECSCUSR), 0 its own
    const char* set_colour = nullptr;     // initc: a palette entry redefined
    const char* reset_palette = nullptr;  // oc: the palette back to the terminal's own
    const char* cursor_normal = nullptr;  // cnorm
    const char* keypad_off = nullptr;     // rmkx
    const char* leave_screen = nullptr;   // rmcup: the screen the program found
    bool can_change_colours = false;      // ccc
    bool direct_colour = false;           // RGB

    static TerminalCapabilities look_up();

    // The cursor shape string for a shape; empty where the terminal has none.
    std::string shape(int which) const;
};

}  // namespace kudocard
