// The display side of the console: modes, colours, the writing rules and viewports.
#include "console.hpp"

#include <algorithm>

#include "font.hpp"

namespace kudocard {

Console::Console(Device& device) : device_(device) {
    start_kind_ = display_.kind;
    start_columns_ = display_.columns;
}

// Every cell or pixel cleared, default colours, no viewport, text area rows 1-24, cursor home.
void Console::reset_to(DisplayKind kind, int columns) {
    Display& d = display_;
    d.kind = kind;
    d.columns = columns;
    d.text_fg = light_grey;
    d.text_bg = black;
    d.background = black;
    d.palette = 1;
    d.bright = false;
    d.viewport.reset();
    hide_mark();
    std::fill(d.cells.begin(), d.cells.end(), Cell{});
    clear_pixels();
    d.cursor_row = 1;
    d.cursor_column = 1;
    touch_picture();
}

// Every pixel of r, both ends included; r lies on the screen.
void Console::fill_pixels(const Rect& r, std::uint8_t colour) {
    if (colour != 0) pixels_clear_ = false;
    for (int y = r.y_min; y <= r.y_max; ++y)
        std::fill_n(display_.pixels.begin() + y * pixel_width + r.x_min, r.x_max - r.x_min + 1,
                    colour);
}

void Console::clear_pixels() {
    if (pixels_clear_) return;
    display_.pixels.fill(0);
    pixels_clear_ = true;
}

void Console::set_mode(ScreenMode mode, CallPlace place) {
    const DisplayKind kind = display_.kind;
    switch (mode) {
    case ScreenMode::text80:
        if (kind == DisplayKind::text) return;
        // The text screen takes its width from the display it replaces.
        reset_to(DisplayKind::text, kind == DisplayKind::graphics640 ? 80 : 40);
        return;
    case ScreenMode::graphics320:
        if (kind == DisplayKind::graphics320) return;
        reset_to(DisplayKind::graphics320, 40);
        return;
    }
    report_illegal_call("set_mode", place);
}

void Console::set_width(int columns, CallPlace place) {
    if (columns != 40 && columns != 80) report_illegal_call("set_width", place);
    if (display_.columns == columns) return;
    switch (display_.kind) {
    case DisplayKind::text: reset_to(DisplayKind::text, columns); break;
    case DisplayKind::graphics320: reset_to(DisplayKind::graphics640, 80); break;
    case DisplayKind::graphics640: reset_to(DisplayKind::graphics320, 40); break;
    }
}

void Console::set_text_colour(int foreground, CallPlace place) {
    if (foreground < 0 || foreground > 15) report_illegal_call("set_text_colour", place);
    if (display_.kind != DisplayKind::text) return;  // graphics text is always colour 3
    display_.text_fg = static_cast<std::uint8_t>(foreground);
}

void Console::set_graphics_colours(int background, int palette, CallPlace place) {
    if (background < 0 || background > 15 || palette < 0 || palette > 255)
        report_illegal_call("set_graphics_colours", place);
    if (display_.kind != DisplayKind::graphics320) return;
    display_.background = static_cast<std::uint8_t>(background);
    display_.palette = static_cast<std::uint8_t>(palette & 1);
    display_.bright = background >= 8;
    touch_picture();
}

void Console::clear_screen() {
    Display& d = display_;
    if (d.kind == DisplayKind::graphics320 && d.viewport) {
        // Only the inside of the viewport; its border lines and the cursor stay.
        fill_pixels(*d.viewport, 0);
    } else {
        std::fill(d.cells.begin(), d.cells.end(), Cell{' ', d.text_fg, d.text_bg});
        clear_pixels();
        d.cursor_row = 1;
        d.cursor_column = 1;
    }
    touch_picture();
}

void Console::move_cursor(int row, int column, CallPlace place) {
    if (row < 1 || row > screen_rows || column < 1 || column > display_.columns)
        report_illegal_call("move_cursor", place);
    display_.cursor_row = row;
    display_.cursor_column = column;
}

void Console::place_cursor(int row, int column) {
    display_.cursor_row = std::clamp(row, 1, screen_rows);
    display_.cursor_column = std::clamp(column, 1, display_.columns + 1);
}

void Console::show_mark(int row, int column, bool insert) {
    // Marked even when it stands where it stood: each wait of the editor offers the device
    // a frame, and the device's present finds what changed (picture/frame_change.hpp).
    display_.mark = CursorMark{true, insert, std::clamp(row, 1, screen_rows),
                               std::clamp(column, 1, display_.columns)};
    mark_changed();
}

void Console::hide_mark() {
    if (!display_.mark.shown) return;
    display_.mark.shown = false;
    mark_changed();
}

void Console::write_text(std::string_view text) {
    // The fit rule: a text that does not fit in the rest of the row starts on the next one.
    const int room = display_.columns - display_.cursor_column + 1;
    if (display_.cursor_column != 1 && std::ssize(text) > room) line_end();
    write_raw(text);
}

void Console::write_line(std::string_view text) {
    write_text(text);
    line_end();
}

void Console::write_raw(std::string_view text) {
    for (unsigned char ch : text) put_char(ch);
}

void Console::put_char(std::uint8_t ch) {
    if (display_.cursor_column > display_.columns) line_end();  // the deferred wrap
    paint_cell(display_.cursor_row, display_.cursor_column, ch);
    ++display_.cursor_column;
}

void Console::paint_cell(int row, int column, std::uint8_t ch) {
    Display& d = display_;
    if (d.kind == DisplayKind::graphics320) {
        // The whole 8 x 8 cell: the shape in colour 3, the rest in colour 0.
        const Glyph& glyph = font8x8()[ch];
        pixels_clear_ = false;
        const int x0 = (column - 1) * cell_size;
        const int y0 = (row - 1) * cell_size;
        for (int y = 0; y < cell_size; ++y)
            for (int x = 0; x < cell_size; ++x)
                d.pixel(x0 + x, y0 + y) = (glyph[y] & (0x80 >> x)) ? 3 : 0;
    } else {
        d.cell(row, column) = Cell{ch, d.text_fg, d.text_bg};
    }
    touch_picture();
}

void Console::line_end() {
    Display& d = display_;
    d.cursor_column = 1;
    if (d.cursor_row < scroll_rows) {
        ++d.cursor_row;
        return;
    }
    // On row 24 the text area scrolls; row 25 first goes to row 24, and never moves itself.
    d.cursor_row = scroll_rows;
    scroll_text_area();
}

void Console::scroll_text_area() {
    Display& d = display_;
    ++scrolls_;
    if (d.kind == DisplayKind::graphics320) {
        const auto row_bytes = static_cast<std::ptrdiff_t>(cell_size * pixel_width);
        const auto first = d.pixels.begin();
        std::copy(first + row_bytes, first + scroll_rows * row_bytes, first);
        std::fill(first + (scroll_rows - 1) * row_bytes, first + scroll_rows * row_bytes, 0);
    } else {
        const auto width = static_cast<std::ptrdiff_t>(d.columns);
        const auto first = d.cells.begin();
        std::copy(first + width, first + scroll_rows * width, first);
        std::fill(first + (scroll_rows - 1) * width, first + scroll_rows * width,
                  Cell{' ', d.text_fg, d.text_bg});
    }
    touch_picture();
}

void Console::set_viewport(int x1, int y1, int x2, int y2, std::optional<int> fill,
                           std::optional<int> border, CallPlace place) {
    Display& d = display_;
    d.viewport.reset();
    const auto colour_ok = [](std::optional<int> c) { return !c || (*c >= 0 && *c <= 3); };
    const Rect r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    if (d.kind != DisplayKind::graphics320 || x1 == x2 || y1 == y2 || r.x_min < 0 || r.y_min < 0 ||
        r.x_max >= pixel_width || r.y_max >= pixel_height || !colour_ok(fill) || !colour_ok(border))
        report_illegal_call("set_viewport", place);

    if (fill) fill_pixels(r, static_cast<std::uint8_t>(*fill));
    if (border) {
        // One pixel outside the rectangle, clipped only by the screen edges.
        const auto c = static_cast<std::uint8_t>(*border);
        pixels_clear_ = false;
        const int left = r.x_min - 1, right = r.x_max + 1, top = r.y_min - 1, bottom = r.y_max + 1;
        const auto plot = [&](int x, int y) {
            if (x >= 0 && x < pixel_width && y >= 0 && y < pixel_height) d.pixel(x, y) = c;
        };
        for (int x = left; x <= right; ++x) {
            plot(x, top);
            plot(x, bottom);
        }
        for (int y = top; y <= bottom; ++y) {
            plot(left, y);
            plot(right, y);
        }
    }
    d.viewport = r;
    touch_picture();
}

std::string Console::to_upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

}  // namespace kudocard
