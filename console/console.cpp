// The display side of the console: the operations' checks, then the screen's writing rules
// (screen.hpp) carry them out.
#include "console.hpp"

#include <algorithm>

namespace kudocard {

// Both are read before any operation can change the screen, so they keep the kind and width it
// started with.
Console::Console(Device& device) : device_(device) {
    start_kind_ = screen_.display().kind;
    start_columns_ = screen_.display().columns;
}

// Asking for the kind already shown changes nothing. Text width follows the display being left:
// graphics320 gives 40 columns and graphics640 gives 80, so set_width(80) has to come before
// set_mode(text80) when a full-width page is wanted from graphics320.
void Console::set_mode(ScreenMode mode, CallPlace place) {
    const DisplayKind kind = screen_.display().kind;
    switch (mode) {
    case ScreenMode::text80:
        if (kind == DisplayKind::text) return;
        // The text screen takes its width from the display it replaces.
        screen_.reset_to(DisplayKind::text, kind == DisplayKind::graphics640 ? 80 : 40);
        return;
    case ScreenMode::graphics320:
        if (kind == DisplayKind::graphics320) return;
        screen_.reset_to(DisplayKind::graphics320, 40);
        return;
    }
    // Each mode handled above has returned, so only another value gets here.
    report_illegal_call("set_mode", place);
}

void Console::set_width(int columns, CallPlace place) {
    if (columns != 40 && columns != 80) report_illegal_call("set_width", place);
    // Past this test the width really changes, so on a graphics screen it alone decides the new
    // kind: 80 turns graphics320 into graphics640, 40 turns it back.
    if (screen_.display().columns == columns) return;
    switch (screen_.display().kind) {
    case DisplayKind::text: screen_.reset_to(DisplayKind::text, columns); break;
    case DisplayKind::graphics320: screen_.reset_to(DisplayKind::graphics640, 80); break;
    case DisplayKind::graphics640: screen_.reset_to(DisplayKind::graphics320, 40); break;
    }
}

void Console::set_text_colour(int foreground, CallPlace place) {
    // Checked before the kind, so a bad colour ends the program even on a graphics screen, where a
    // good one is ignored.
    if (foreground < 0 || foreground > 15) report_illegal_call("set_text_colour", place);
    if (screen_.display().kind != DisplayKind::text) return;  // graphics text is always colour 3
    screen_.set_text_colour(static_cast<std::uint8_t>(foreground));
}

void Console::set_graphics_colours(int background, int palette, CallPlace place) {
    if (background < 0 || background > 15 || palette < 0 || palette > 255)
        report_illegal_call("set_graphics_colours", place);
    if (screen_.display().kind != DisplayKind::graphics320) return;
    // Only the lowest palette bit counts: background 9 with palette 3 passes 9, 1 and true.
    screen_.set_graphics_colours(static_cast<std::uint8_t>(background),
                                 static_cast<std::uint8_t>(palette & 1), background >= 8);
}

void Console::clear_screen() { screen_.clear(); }

void Console::move_cursor(int row, int column, CallPlace place) {
    // The column limit is the current width: column 60 passes at 80 columns and is refused at 40.
    if (row < 1 || row > screen_rows || column < 1 || column > screen_.display().columns)
        report_illegal_call("move_cursor", place);
    screen_.place_cursor(row, column);
}

void Console::write_text(std::string_view text) {
    // The fit rule: a text that does not fit in the rest of the row starts on the next one.
    const Display& d = screen_.display();
    // The cursor's own cell counts: at column 31 of 40, ten characters stay and eleven move down.
    // At column 1 a move would gain nothing.
    const int room = d.columns - d.cursor_column + 1;
    if (d.cursor_column != 1 && std::ssize(text) > room) screen_.line_end();
    screen_.write_raw(text);
}

void Console::write_line(std::string_view text) {
    write_text(text);
    screen_.line_end();
}

void Console::set_viewport(int x1, int y1, int x2, int y2, std::optional<int> fill,
                           std::optional<int> border, CallPlace place) {
    // Dropped before the checks, so a refused call loses the old viewport too.
    screen_.drop_viewport();
    const auto colour_ok = [](std::optional<int> c) { return !c || (*c >= 0 && *c <= 3); };
    // Opposite corners may come in either order.
    const Rect r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    if (screen_.display().kind != DisplayKind::graphics320 || x1 == x2 || y1 == y2 || r.x_min < 0 ||
        r.y_min < 0 || r.x_max >= pixel_width || r.y_max >= pixel_height || !colour_ok(fill) ||
        !colour_ok(border))
        report_illegal_call("set_viewport", place);
    // The range check has passed, so narrowing loses nothing.
    const auto colour = [](std::optional<int> c) -> std::optional<std::uint8_t> {
        if (!c) return std::nullopt;
        return static_cast<std::uint8_t>(*c);
    };
    screen_.set_viewport(r, colour(fill), colour(border));
}

std::string Console::to_upper(std::string_view text) {
    std::string out(text);
    // Only a-z change; accented code page letters stay as they are.
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

}  // namespace kudocard
