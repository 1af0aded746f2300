/*
 * Queries terminfo through ncurses and turns its special return values into null pointers, false
 * flags and empty strings that callers can test plainly.
 */
#include "front/terminal/terminal_capabilities.hpp"

#define NCURSES_NOMACROS 1
#include <curses.h>

namespace kudocard {

const char* capability(const char* name) {
    const char* text = tigetstr(name);
    // The cast of -1 is what tigetstr returns for a name that is no string capability.
    return text == nullptr || text == reinterpret_cast<char*>(-1) ? nullptr : text;
}

TerminalCapabilities TerminalCapabilities::look_up() {
    TerminalCapabilities found;
    found.place_cursor = capability("cup");
    found.plain = capability("sgr0");
    found.cursor_shape = capability("Ss");
    found.set_colour = capability("initc");
    found.reset_palette = capability("oc");
    found.cursor_normal = capability("cnorm");
    found.keypad_off = capability("rmkx");
    found.leave_screen = capability("rmcup");
    // A plain truth test would take tigetflag's -1 as true.
    found.can_change_colours = tigetflag("ccc") > 0;
    found.direct_colour = tigetflag("RGB") > 0;
    return found;
}

std::string TerminalCapabilities::shape(int which) const {
    if (cursor_shape == nullptr) return {};
    const char* text = tiparm(cursor_shape, which);
    return text != nullptr ? text : "";
}

}  // namespace kudocard
