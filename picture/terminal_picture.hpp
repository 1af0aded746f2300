// The terminal's picture of the display: what each of the terminal's 80 x 25 cells shows.
// Pure: no ncurses here, so the picture can be checked without a terminal.
//
// text80 is shown one cell for one. graphics320 puts each 8 x 8 graphics cell on two
// terminal columns of 4 x 8 pixels each (half-cells): graphics cell (r, c) is terminal row r,
// columns 2c-1 and 2c. A cell holding a character in colour 3 on colour 0 shows the character
// and a blank. Any other half-cell shows its pixels in two colours per terminal cell:
//
// - One colour: a blank in it.
// - Lines: where a colour is drawn in one-pixel lines (nowhere a 2 x 2 square of it), the
//   half-cell shows the box-drawing character of those lines, in their colour on the other
//   colour: its arms are the sides where a line of that colour crosses into the next
//   half-cell, double where two cross side by side (three, the menu's triple frame, as ≡ or
//   double). So a frame's corners turn the way its lines go, and a line is never lost to a
//   blank. When both colours are thin, the line is the one that is not the screen's
//   background (pixel colour 0), else the one rarer on the screen.
// - Three colours, where outlines run beside each other or a box's outline meets a frame:
//   a person sees the lines, and a gap of background between them or outside them, one or
//   two pixels wide, reads as part of what is beside it. So the screen's background gives
//   way to the fill, the commoner on the screen of the other two colours, and the rest
//   follows the rule for lines: the box's outline drawn on its fill. That way an entry
//   panel's light magenta outline shows on all four sides, on the light cyan of its box.
// - Anything else (block characters, shapes that are no lines): the block or quadrant
//   character that gets the fewest pixels wrong (paint_pixel_block).
//
// The 40-column text screen and the 640 x 200 display are never drawn in and show as a
// cleared screen.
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
// The same, painted over every cell of picture: a device that keeps its picture paints it in
// place rather than through a second one on the stack.
void paint_terminal_picture(const Display& display, TerminalPicture& picture);

// The terminal cell that shows the half-cell of graphics320 pixels x..x+3, y..y+7 (x a
// multiple of 4, y of 8), by the rules above, read against the pixels around it.
TerminalCell paint_half_cell(const Display& display, int x, int y);

// The block or quadrant character closest to one 4 x 8 block of graphics320 pixels (pixel
// values 0-3, row by row, top first), in the colours the display shows them in.
TerminalCell paint_pixel_block(const Display& display, const std::array<std::uint8_t, 32>& block);

// Where the terminal's cursor goes for the display's cursor mark, counted from 1.
struct TerminalCursor {
    bool shown = false;
    bool insert = false;
    int row = 1;
    int column = 1;
};
TerminalCursor terminal_cursor(const Display& display);

// A terminal of 24 rows shows 24 of the picture's 25: rows 1-24, or rows 2-25 while row 25
// holds anything (a character, a colour other than a cleared row's, or the cursor mark).
// The first picture row such a terminal shows.
int first_row_of_24(const Display& display);

// A terminal of eight colours shows each PC colour as the nearest of the eight, the same for
// foreground and background, never as bold. The eight are PC colours 0-7; the bright colour
// 8 + n is colour n raised by a third of full scale on every channel, so colour n is the one
// of its hue, and the nearest of the eight to the eye (by distance alone light grey would be
// as near, and for dark grey brown nearer than black). Dark grey, the bright black, is black.
std::uint8_t nearest_of_eight(std::uint8_t pc_colour);

// The screen's own background: in graphics320 the colour of pixel colour 0, in text black.
std::uint8_t terminal_paper(const Display& display);

// A terminal without colours shows in reverse video the cells that stand on a fill, a
// background other than the screen's own (terminal_paper). So panels, bars and the lines
// drawn on them stand apart from the screen, and the rest, text on the screen's background,
// is in normal video.
inline bool shown_in_reverse(const TerminalCell& cell, std::uint8_t paper) {
    return cell.bg != paper;
}

}  // namespace kudocard
