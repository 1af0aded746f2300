// The display model: plain data holding exactly what the display adapter holds.
//
// For the text displays (text80 at 80 or 40 columns, and the 80-column graphics display
// that set_width passes through) it is a grid of cells, each with its character and
// colours. For graphics320 it is 320 x 200 pixels of colour numbers 0-3; the character a
// graphics cell shows is derived by reading its pixels back against the font.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kudocard {

enum class ScreenMode : std::uint8_t { text80, graphics320 };

// What the adapter is showing right now.
enum class DisplayKind : std::uint8_t {
    text,         // text80, 80 or 40 columns, 16 colours
    graphics320,  // 320 x 200, four colours, 40 x 25 cells of 8 x 8 pixels
    graphics640,  // the 80-column two-colour graphics display of set_width; never drawn in
};

// The PC's 16 colour numbers, with the value the hardware uses.
enum PcColour : std::uint8_t {
    black = 0,
    blue = 1,
    green = 2,
    cyan = 3,
    red = 4,
    magenta = 5,
    brown = 6,
    light_grey = 7,
    dark_grey = 8,
    light_blue = 9,
    light_green = 10,
    light_cyan = 11,
    light_red = 12,
    light_magenta = 13,
    yellow = 14,
    white = 15,
};

inline constexpr int screen_rows = 25;   // rows of every text grid
inline constexpr int scroll_rows = 24;   // rows 1-24 scroll; row 25 never does
inline constexpr int pixel_width = 320;  // graphics320
inline constexpr int pixel_height = 200;
inline constexpr int cell_size = 8;  // a graphics320 text cell is 8 x 8 pixels

struct Cell {
    std::uint8_t ch = ' ';  // code page 437
    std::uint8_t fg = light_grey;
    std::uint8_t bg = black;
    bool operator==(const Cell&) const = default;
};

// Inclusive pixel rectangle.
struct Rect {
    int x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    bool operator==(const Rect&) const = default;
};

// The mark read_field shows on the cell at the edit position while it waits for a key.
struct CursorMark {
    bool shown = false;
    bool insert = false;  // insert mode: lower half of the cell; overwrite: whole cell
    int row = 1;
    int column = 1;
};

// Two marks look the same: both hidden, or both shown alike on the same cell.
constexpr bool same_mark(const CursorMark& a, const CursorMark& b) {
    return a.shown == b.shown &&
           (!a.shown || (a.insert == b.insert && a.row == b.row && a.column == b.column));
}

struct Display {
    DisplayKind kind = DisplayKind::text;
    int columns = 80;  // 80 or 40 for text; 40 for graphics320; 80 for graphics640

    std::vector<Cell> cells = std::vector<Cell>(screen_rows * 80);  // text and graphics640
    std::array<std::uint8_t, pixel_width * pixel_height> pixels{};  // graphics320

    // Cursor, counted from 1. cursor_column == columns + 1 means "past the end".
    int cursor_row = 1;
    int cursor_column = 1;

    // text80 colours for cells written, cleared or scrolled in from now on.
    std::uint8_t text_fg = light_grey;
    std::uint8_t text_bg = black;

    // graphics320 colours: pixel 0 shows background, 1-3 show the palette.
    std::uint8_t background = black;
    std::uint8_t palette = 1;
    bool bright = false;

    std::optional<Rect> viewport;  // graphics320 only
    CursorMark mark;

    bool is_text_grid() const { return kind != DisplayKind::graphics320; }

    // Bounds-checked access; rows and columns from 1, pixels from 0.
    Cell& cell(int row, int column) { return cells.at(cell_index(row, column)); }
    const Cell& cell(int row, int column) const { return cells.at(cell_index(row, column)); }
    std::uint8_t& pixel(int x, int y) { return pixels.at(pixel_index(x, y)); }
    std::uint8_t pixel(int x, int y) const { return pixels.at(pixel_index(x, y)); }

private:
    std::size_t cell_index(int row, int column) const {
        if (row < 1 || row > screen_rows || column < 1 || column > columns)
            throw std::out_of_range("cell outside the text grid");
        return static_cast<std::size_t>((row - 1) * columns + (column - 1));
    }
    static std::size_t pixel_index(int x, int y) {
        if (x < 0 || x >= pixel_width || y < 0 || y >= pixel_height)
            throw std::out_of_range("pixel outside the screen");
        return static_cast<std::size_t>(y * pixel_width + x);
    }
};

}  // namespace kudocard
