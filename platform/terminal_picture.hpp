// The terminal's picture of the display: what each of the terminal's 80 x 25 cells shows.
// Pure: no ncurses here, so the picture can be checked without a terminal.
//
// text80 is shown one cell for one. graphics320 puts each 8 x 8 graphics cell on two
// terminal columns of 4 x 8 pixels each: graphics cell (r, c) is terminal row r, columns
// 2c-1 and 2c. A cell holding a character in colour 3 on colour 0 shows the character and a
// blank; any other cell shows its pixels as block and box-drawing characters in two colours
// per terminal cell. The 40-column text screen and the 640 x 200 display are never drawn in
// and show as a cleared screen.
#pragma once

#include <array>
#include <cstdint>

#include "console/display.hpp"

namespace kudocard {

inline constexpr int terminal_columns = 80;
inline constexpr int terminal_rows = screen_rows;

struct TerminalCell {
    char32_t ch = U' ';
    std::uint8_t fg = light_grey;  // PC colour 0-15
    std::uint8_t bg = black;       // PC colour 0-15
    bool operator==(const TerminalCell&) const = default;
};

using TerminalPicture = std::array<TerminalCell, terminal_columns * terminal_rows>;

// Row and column counted from 1.
inline TerminalCell& terminal_cell(TerminalPicture& picture, int row, int column) {
    return picture.at(static_cast<std::size_t>((row - 1) * terminal_columns + (column - 1)));
}
inline const TerminalCell& terminal_cell(const TerminalPicture& picture, int row, int column) {
    return picture.at(static_cast<std::size_t>((row - 1) * terminal_columns + (column - 1)));
}

TerminalPicture paint_terminal_picture(const Display& display);

// The terminal cell that shows one 4 x 8 block of graphics320 pixels (pixel values 0-3, row
// by row, top first), in the colours the display shows them in.
TerminalCell paint_pixel_block(const Display& display, const std::array<std::uint8_t, 32>& block);

// Where the terminal's cursor goes for the display's cursor mark, counted from 1.
struct TerminalCursor {
    bool shown = false;
    bool insert = false;
    int row = 1;
    int column = 1;
};
TerminalCursor terminal_cursor(const Display& display);

}  // namespace kudocard
