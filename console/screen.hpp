// The display model and its writing rules: the one way to change what is shown. Every change
// marks the frame here, in one place (touch_picture, mark_changed), so that the console
// presents a frame exactly when something shown differs from the last one presented.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "display.hpp"

namespace kudocard {

class Screen {
public:
    const Display& display() const { return display_; }

    // Every cell or pixel cleared, default colours, no viewport, text area rows 1-24, cursor
    // home.
    void reset_to(DisplayKind kind, int columns);
    void set_text_colour(std::uint8_t foreground);  // for the text written next
    void set_graphics_colours(std::uint8_t background, std::uint8_t palette, bool bright);
    // The text screen, or in graphics320 with a viewport only the inside of the viewport.
    void clear();
    void drop_viewport();
    // A viewport on r: filled and bordered (one pixel outside r) where given; r lies on the
    // screen and the display is graphics320.
    void set_viewport(const Rect& r, std::optional<std::uint8_t> fill,
                      std::optional<std::uint8_t> border);

    void write_raw(std::string_view text);  // by the writing rules, without the fit rule
    void put_char(std::uint8_t ch);         // the deferred wrap, then one cell
    void line_end();
    void paint_cell(int row, int column, std::uint8_t ch);  // one cell; the cursor stays
    // The cursor on the screen, or just past a row's last cell (where a full row leaves it).
    void place_cursor(int row, int column);
    void show_mark(int row, int column, bool insert);  // at the cell, clamped to the screen
    void hide_mark();
    long scrolls() const { return scrolls_; }  // of the text area so far

    // Row 25 written over with a line of text in colours fg on bg, and put back after.
    using RowSaved = std::vector<Cell>;
    RowSaved show_on_last_row(std::string_view text, std::uint8_t fg, std::uint8_t bg);
    void put_back_last_row(const RowSaved& saved);

    bool frame_changed() const { return frame_changed_; }
    bool picture_changed() const { return picture_changed_; }
    void presented() { frame_changed_ = picture_changed_ = false; }
    void picture_seen() { picture_changed_ = false; }  // nothing more to show of it

private:
    void scroll_text_area();
    void fill_pixels(const Rect& r, std::uint8_t colour);  // r lies on the screen
    void clear_pixels();                                   // every pixel 0
    void touch_picture() { picture_changed_ = frame_changed_ = true; }
    void mark_changed() { frame_changed_ = true; }

    Display display_;
    bool frame_changed_ = true;    // anything shown differs from the last frame presented
    bool picture_changed_ = true;  // cells, pixels or colours differ (not only the mark)
    long scrolls_ = 0;             // scrolls of the text area so far; read_field follows them
    // Every pixel is 0, so a clear has nothing to do: mode changes and clears come in runs
    // (a command's page is set up with four of them), and each would fill 64000 pixels.
    bool pixels_clear_ = true;
};

}  // namespace kudocard
