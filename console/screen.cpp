/*
 * Keeps the Display that the console shows: character cells, and an array of colour numbers for
 * graphics320. Text comes in through write_raw and put_char, which paint at the cursor, while
 * line_end moves the cursor down and scrolls once the text area is full. Changes to cells, pixels
 * or colours set both change flags, but the cursor mark sets only the frame flag, so the console
 * can tell a new picture from a moved mark.
 */
#include "screen.hpp"

#include <algorithm>

#include "colours.hpp"
#include "font.hpp"

namespace kudocard {

// The scroll count is left alone, so it runs on across mode changes.
void Screen::reset_to(DisplayKind kind, int columns) {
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

// Sets no change flag, as cells already written keep the colours they were painted with.
void Screen::set_text_colour(std::uint8_t foreground) { display_.text_fg = foreground; }

// The pixels keep their colour numbers and only the colours behind them change, so the whole
// picture counts as changed.
void Screen::set_graphics_colours(std::uint8_t background, std::uint8_t palette, bool bright) {
    display_.background = background;
    display_.palette = palette;
    display_.bright = bright;
    touch_picture();
}

void Screen::fill_pixels(const Rect& r, std::uint8_t colour) {
    // A fill with 0 leaves the flag as it is: it clears just this rectangle, which does not prove
    // that every pixel is 0.
    if (colour != 0) pixels_clear_ = false;
    for (int y = r.y_min; y <= r.y_max; ++y)
        std::fill_n(display_.pixels.begin() + y * pixel_width + r.x_min, r.x_max - r.x_min + 1,
                    colour);
}

void Screen::clear_pixels() {
    if (pixels_clear_) return;
    display_.pixels.fill(0);
    pixels_clear_ = true;
}

void Screen::clear() {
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

// Nothing shown changes, so no flag is set; the next clear takes the whole screen again.
void Screen::drop_viewport() { display_.viewport.reset(); }

void Screen::set_viewport(const Rect& r, std::optional<std::uint8_t> fill,
                          std::optional<std::uint8_t> border) {
    Display& d = display_;
    if (fill) fill_pixels(r, *fill);
    if (border) {
        // One pixel outside the rectangle, clipped only by the screen edges.
        const std::uint8_t c = *border;
        // Dropped even for border colour 0: that may cost a needless fill at the next clear, but
        // never skips a needed one.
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

void Screen::write_raw(std::string_view text) {
    for (unsigned char ch : text) put_char(ch);
}

void Screen::put_char(std::uint8_t ch) {
    // With 80 columns, the 80th character leaves the cursor at column 81, and only the next one
    // moves to a new row. So text that just fills row 24 does not scroll by itself.
    if (display_.cursor_column > display_.columns) line_end();  // the deferred wrap
    paint_cell(display_.cursor_row, display_.cursor_column, ch);
    ++display_.cursor_column;
}

// Row and column must lie on the screen, as nothing here clamps them.
void Screen::paint_cell(int row, int column, std::uint8_t ch) {
    Display& d = display_;
    if (d.kind == DisplayKind::graphics320) {
        // The whole 8 x 8 cell: the shape in colour 3, the rest in colour 0.
        const Glyph& glyph = font8x8()[ch];
        pixels_clear_ = false;
        const int x0 = (column - 1) * cell_size;
        const int y0 = (row - 1) * cell_size;
        // The top bit of a glyph byte is the leftmost pixel. The cell at row 2, column 3 starts at
        // x 16, y 8.
        for (int y = 0; y < cell_size; ++y)
            for (int x = 0; x < cell_size; ++x)
                d.pixel(x0 + x, y0 + y) = (glyph[y] & (0x80 >> x)) ? 3 : 0;
    } else {
        d.cell(row, column) = Cell{ch, d.text_fg, d.text_bg};
    }
    touch_picture();
}

void Screen::line_end() {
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

void Screen::scroll_text_area() {
    Display& d = display_;
    ++scrolls_;
    // Both branches move rows 2-24 up by one; the target starts before the source, so the forward
    // copy may overlap. pixels_clear_ stays true if it was, since only zeros are moved and filled
    // in.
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

void Screen::place_cursor(int row, int column) {
    display_.cursor_row = std::clamp(row, 1, screen_rows);
    display_.cursor_column = std::clamp(column, 1, display_.columns + 1);
}

void Screen::show_mark(int row, int column, bool insert) {
    // Marked even when it stands where it stood: each wait of the editor offers the device
    // a frame, and the device's present finds what changed (picture/frame_change.hpp).
    display_.mark = CursorMark{true, insert, std::clamp(row, 1, screen_rows),
                               std::clamp(column, 1, display_.columns)};
    mark_changed();
}

// Returns early when no mark is shown, so repeated calls do not ask for a new frame.
void Screen::hide_mark() {
    if (!display_.mark.shown) return;
    display_.mark.shown = false;
    mark_changed();
}

// The text is cut or padded to the full width, so nothing of the old row shows beside it. The
// cells are written directly, which leaves the cursor and the text colour as they were.
Screen::RowSaved Screen::show_on_last_row(std::string_view text, std::uint8_t fg, std::uint8_t bg) {
    const int width = display_.columns;
    std::string padded(text.substr(0, static_cast<std::size_t>(width)));
    padded.resize(static_cast<std::size_t>(width), ' ');
    RowSaved saved;
    for (int column = 1; column <= width; ++column) {
        saved.push_back(display_.cell(screen_rows, column));
        display_.cell(screen_rows, column) =
            Cell{static_cast<std::uint8_t>(padded[static_cast<std::size_t>(column - 1)]), fg, bg};
    }
    touch_picture();
    return saved;
}

// The width comes from the saved row, so the display must still have the columns it had when the
// row was saved.
void Screen::put_back_last_row(const RowSaved& saved) {
    for (int column = 1; column <= static_cast<int>(saved.size()); ++column)
        display_.cell(screen_rows, column) = saved[static_cast<std::size_t>(column - 1)];
    touch_picture();
}

}  // namespace kudocard
