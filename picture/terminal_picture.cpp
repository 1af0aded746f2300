#include "picture/terminal_picture.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <optional>

#include "console/colours.hpp"
#include "console/cp437.hpp"
#include "console/font.hpp"

namespace kudocard {
namespace {

// A 4 x 8 pixel mask, bit y * 4 + x set where the glyph is drawn in its foreground colour.
using Mask = std::uint32_t;

// Reads a mask from 8 rows of 4 characters, '#' drawn, '.' not.
constexpr Mask mask(const char (&art)[33]) {
    Mask m = 0;
    for (int i = 0; i < 32; ++i)
        if (art[i] == '#') m |= Mask{1} << i;
    return m;
}

struct BlockGlyph {
    char32_t ch;
    Mask shape;
};

// The characters a 4 x 8 block of pixels can be shown with, and the pixels each stands for.
// A glyph and its inverse are the same choice with the colours swapped, so only one of each
// pair is listed. Line characters come first: among equally close choices they keep the
// one-pixel frames visible as lines. Box-drawing lines sit in the middle of a terminal cell,
// so some are listed at more than one pixel position.
constexpr BlockGlyph block_glyphs[] = {
    // ch     rows top to bottom, 4 pixels each
    {U' ', mask("................................")},
    {U'≡', mask("....####....####....####........")},
    {U'≡', mask("........####....####....####....")},
    {U'≡', mask("####........####....####........")},
    {U'║', mask(".#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#")},
    {U'║', mask("#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.")},
    {U'═', mask("....####....####................")},
    {U'═', mask("............####....####........")},
    {U'═', mask("........####........####........")},
    {U'═', mask("....................####....####")},
    {U'╔', mask(".....###.#...#.#.#.#.#.#.#.#.#.#")},
    {U'╗', mask("....####....####...###.#.#.#.#.#")},
    {U'╚', mask(".#.#.#.#.#.#.#.#.#...###........")},
    {U'╝', mask(".#.###.#...#####....####........")},
    {U'┌', mask(".....###.#...#...#...#...#...#..")},
    {U'┐', mask("....##...#...#...#...#...#...#..")},
    {U'└', mask(".#...#...#...#...#...###........")},
    {U'┘', mask(".#...#...#...#...#..##..........")},
    {U'│', mask(".#...#...#...#...#...#...#...#..")},
    {U'│', mask("..#...#...#...#...#...#...#...#.")},
    {U'─', mask("........####....................")},
    {U'─', mask("............####................")},
    {U'─', mask("................####............")},
    {U'─', mask("....................####........")},
    {U'▔', mask("....####........................")},
    {U'▁', mask("........................####....")},
    {U'┃', mask(".##..##..##..##..##..##..##..##.")},
    {U'━', mask("............########............")},
    {U'▀', mask("################................")},
    {U'▌', mask("##..##..##..##..##..##..##..##..")},
    {U'▘', mask("##..##..##..##..................")},
    {U'▝', mask("..##..##..##..##................")},
    {U'▖', mask("................##..##..##..##..")},
    {U'▗', mask("..................##..##..##..##")},
    {U'▚', mask("##..##..##..##....##..##..##..##")},
    {U'▁', mask("............................####")},
    {U'▂', mask("........................########")},
    {U'▃', mask("....................############")},
    {U'▅', mask("............####################")},
    {U'▆', mask("........########################")},
    {U'▇', mask("....############################")},
    {U'▎', mask("#...#...#...#...#...#...#...#...")},
    {U'▊', mask("###.###.###.###.###.###.###.###.")},
};

// Characters shown as pixels even when a cell reads back as one: the block and box-drawing
// shapes, which need both terminal columns to look like themselves.
constexpr bool is_pixel_shape(std::uint8_t ch) { return ch >= 0xB0 && ch <= 0xDF; }

// How much of the screen each pixel colour covers: of two colours that meet a third in one
// half-cell, the commoner on the screen is the fill, the other the outline drawn on it.
using Coverage = std::array<int, 4>;

Coverage coverage_of(const Display& display) {
    Coverage coverage{};
    for (std::uint8_t p : display.pixels) ++coverage[p & 3];
    return coverage;
}

// A half-cell's pixels with the ring of pixels around it: value(x, y) for x -1..4, y -1..8,
// -1 off the screen.
class HalfCell {
public:
    HalfCell(const Display& display, int x0, int y0) {
        for (int y = -1; y <= 8; ++y)
            for (int x = -1; x <= 4; ++x) {
                const int px = x0 + x, py = y0 + y;
                const bool on_screen = px >= 0 && px < pixel_width && py >= 0 && py < pixel_height;
                at(x, y) = on_screen ? static_cast<int>(display.pixel(px, py) & 3) : -1;
            }
    }
    int& at(int x, int y) { return values_[static_cast<std::size_t>((y + 1) * 6 + x + 1)]; }
    int at(int x, int y) const { return values_[static_cast<std::size_t>((y + 1) * 6 + x + 1)]; }

    // The colours inside, as a bit set.
    unsigned colours() const {
        unsigned set = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x) set |= 1u << at(x, y);
        return set;
    }
    // Every pixel of colour `from`, inside and around, becomes `to`.
    void recolour(int from, int to) {
        for (int& v : values_)
            if (v == from) v = to;
    }
    // A colour drawn as one-pixel lines: nowhere inside does it fill a 2 x 2 square.
    bool thin(int colour) const {
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 3; ++x)
                if (at(x, y) == colour && at(x + 1, y) == colour && at(x, y + 1) == colour &&
                    at(x + 1, y + 1) == colour)
                    return false;
        return true;
    }
    // How many lines of a colour cross each edge into the next half-cell: runs of pixels of
    // that colour along the edge whose neighbours across it have it too.
    struct Arms {
        int up = 0, down = 0, left = 0, right = 0;
    };
    Arms arms(int colour) const {
        auto runs = [&](int count, auto crosses) {
            int n = 0;
            bool in_run = false;
            for (int i = 0; i < count; ++i) {
                const bool c = crosses(i);
                if (c && !in_run) ++n;
                in_run = c;
            }
            return n;
        };
        Arms a;
        a.up = runs(4, [&](int x) { return at(x, 0) == colour && at(x, -1) == colour; });
        a.down = runs(4, [&](int x) { return at(x, 7) == colour && at(x, 8) == colour; });
        a.left = runs(8, [&](int y) { return at(0, y) == colour && at(-1, y) == colour; });
        a.right = runs(8, [&](int y) { return at(3, y) == colour && at(4, y) == colour; });
        return a;
    }
    std::array<std::uint8_t, 32> block() const {
        std::array<std::uint8_t, 32> b{};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x)
                b[static_cast<std::size_t>(y * 4 + x)] = static_cast<std::uint8_t>(at(x, y));
        return b;
    }

private:
    std::array<int, 60> values_{};
};

// The box-drawing character for lines leaving a half-cell on the given sides; double where
// two lines (three, for the menu's triple frame, shown as two) run side by side.
char32_t box_character(const HalfCell::Arms& a) {
    const bool up = a.up > 0, down = a.down > 0, left = a.left > 0, right = a.right > 0;
    const bool double_v = std::max(a.up, a.down) >= 2, double_h = std::max(a.left, a.right) >= 2;
    // Each shape in four forms: both single, horizontal double, vertical double, both double.
    auto pick = [&](const char32_t(&forms)[4]) {
        return forms[(double_h ? 1 : 0) + (double_v ? 2 : 0)];
    };
    if (up && down && left && right) return pick({U'┼', U'╪', U'╫', U'╬'});
    if (up && down && right) return pick({U'├', U'╞', U'╟', U'╠'});
    if (up && down && left) return pick({U'┤', U'╡', U'╢', U'╣'});
    if (left && right && down) return pick({U'┬', U'╤', U'╥', U'╦'});
    if (left && right && up) return pick({U'┴', U'╧', U'╨', U'╩'});
    if (down && right) return pick({U'┌', U'╒', U'╓', U'╔'});
    if (down && left) return pick({U'┐', U'╕', U'╖', U'╗'});
    if (up && right) return pick({U'└', U'╘', U'╙', U'╚'});
    if (up && left) return pick({U'┘', U'╛', U'╜', U'╝'});
    if (up && down) return double_v ? U'║' : U'│';
    if (left && right) return std::max(a.left, a.right) >= 3 ? U'≡' : double_h ? U'═' : U'─';
    if (up) return U'╵';
    if (down) return U'╷';
    if (left) return U'╴';
    if (right) return U'╶';
    return 0;  // a line that leaves the half-cell nowhere: no line character
}

TerminalCell paint_half_cell(const Display& display, int x0, int y0, const Coverage& coverage) {
    HalfCell cell(display, x0, y0);
    const unsigned colours = cell.colours();
    const int count = std::popcount(colours);
    if (count == 1) return {U' ', shown_colour(display, 3), shown_colour(display, cell.at(0, 0))};

    // Three colours: the screen's background gives way to the fill (see the header).
    if (count == 3 && (colours & 1)) {
        int fill = -1;
        for (int c = 1; c < 4; ++c)
            if ((colours >> c & 1) && (fill < 0 || coverage[c] > coverage[fill])) fill = c;
        cell.recolour(0, fill);
    }

    // Two colours: the one drawn as thin lines is the line (on a tie, the one that is not the
    // screen's background, then the rarer on the screen), the other its background.
    const unsigned left_colours = cell.colours();
    if (std::popcount(left_colours) == 2) {
        const int a = std::countr_zero(left_colours);
        const int b = 31 - std::countl_zero(left_colours);
        int line = -1;
        if (cell.thin(a) != cell.thin(b)) line = cell.thin(a) ? a : b;
        else if (cell.thin(a)) line = a == 0 ? b : coverage[a] <= coverage[b] ? a : b;
        if (line >= 0) {
            const int back = line == a ? b : a;
            if (const char32_t ch = box_character(cell.arms(line)))
                return {ch, shown_colour(display, static_cast<std::uint8_t>(line)),
                        shown_colour(display, static_cast<std::uint8_t>(back))};
        }
    }
    return paint_pixel_block(display, cell.block());
}

void paint_graphics(const Display& display, TerminalPicture& picture) {
    const std::uint8_t ink = shown_colour(display, 3);
    const std::uint8_t paper = shown_colour(display, 0);
    const Coverage coverage = coverage_of(display);
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= display.columns; ++column) {
            TerminalCell& left = terminal_cell(picture, row, 2 * column - 1);
            TerminalCell& right = terminal_cell(picture, row, 2 * column);
            const std::optional<std::uint8_t> ch = recognise_cell(display, row, column);
            if (ch && !is_pixel_shape(*ch)) {
                left = {cp437_to_unicode(*ch), ink, paper};
                right = {U' ', ink, paper};
                continue;
            }
            const int x0 = (column - 1) * cell_size, y0 = (row - 1) * cell_size;
            left = paint_half_cell(display, x0, y0, coverage);
            right = paint_half_cell(display, x0 + 4, y0, coverage);
        }
    }
}

}  // namespace

TerminalCell paint_half_cell(const Display& display, int x, int y) {
    return paint_half_cell(display, x, y, coverage_of(display));
}

TerminalCell paint_pixel_block(const Display& display, const std::array<std::uint8_t, 32>& block) {
    const std::uint8_t ink = shown_colour(display, 3);
    bool uniform = true;
    for (std::uint8_t p : block) uniform = uniform && (p & 3) == (block[0] & 3);
    if (uniform) return {U' ', ink, shown_colour(display, static_cast<std::uint8_t>(block[0] & 3))};

    // Each glyph with the commonest colour of its drawn pixels as foreground and of the others
    // as background; the glyph that gets the fewest pixels wrong wins, the first on a tie.
    // Pixels away from the block's edges count a little more, so that between two colours
    // as common as each other the one inside (the line between two frames) is kept.
    const BlockGlyph* best = nullptr;
    int best_wrong = INT_MAX;
    std::uint8_t best_fg = 0, best_bg = 0;
    for (const BlockGlyph& glyph : block_glyphs) {
        std::array<int, 4> on{}, off{};
        for (std::size_t i = 0; i < block.size(); ++i) {
            const std::size_t x = i % 4, y = i / 4;
            const int weight = (x == 1 || x == 2) && y >= 1 && y <= 6 ? 5 : 4;
            ((glyph.shape >> i) & 1 ? on : off)[block[i] & 3] += weight;
        }
        std::uint8_t fg = 0, bg = 0;
        for (std::uint8_t c = 1; c < 4; ++c) {
            if (on[c] > on[fg]) fg = c;
            if (off[c] > off[bg]) bg = c;
        }
        int on_total = 0, off_total = 0;
        for (int c = 0; c < 4; ++c) on_total += on[c], off_total += off[c];
        const int wrong = (on_total - on[fg]) + (off_total - off[bg]);
        if (wrong < best_wrong) {
            best = &glyph;
            best_wrong = wrong;
            best_fg = fg;
            best_bg = bg;
        }
    }
    if (best->shape == 0 || best_fg == best_bg) return {U' ', ink, shown_colour(display, best_bg)};
    return {best->ch, shown_colour(display, best_fg), shown_colour(display, best_bg)};
}

TerminalPicture paint_terminal_picture(const Display& display) {
    TerminalPicture picture;
    paint_terminal_picture(display, picture);
    return picture;
}

void paint_terminal_picture(const Display& display, TerminalPicture& picture) {
    picture.fill(TerminalCell{U' ', light_grey, black});
    switch (display.kind) {
    case DisplayKind::text:
        if (display.columns != terminal_columns) break;  // the 40-column screen: cleared
        for (int row = 1; row <= screen_rows; ++row) {
            for (int column = 1; column <= terminal_columns; ++column) {
                const Cell& cell = display.cell(row, column);
                terminal_cell(picture, row, column) = {cp437_to_unicode(cell.ch),
                                                       static_cast<std::uint8_t>(cell.fg & 0x0F),
                                                       static_cast<std::uint8_t>(cell.bg & 0x0F)};
            }
        }
        break;
    case DisplayKind::graphics320: paint_graphics(display, picture); break;
    case DisplayKind::graphics640: break;  // never drawn in: cleared
    }
}

TerminalCursor terminal_cursor(const Display& display) {
    const CursorMark& mark = display.mark;
    TerminalCursor cursor;
    if (!mark.shown || mark.row < 1 || mark.row > screen_rows || mark.column < 1 ||
        mark.column > display.columns)
        return cursor;
    if (display.kind == DisplayKind::graphics320) {
        cursor.column = 2 * mark.column - 1;
    } else if (display.kind == DisplayKind::text && display.columns == terminal_columns) {
        cursor.column = mark.column;
    } else {
        return cursor;
    }
    cursor.shown = true;
    cursor.insert = mark.insert;
    cursor.row = mark.row;
    return cursor;
}

int first_row_of_24(const Display& display) {
    if (terminal_cursor(display).shown && display.mark.row == screen_rows) return 2;
    switch (display.kind) {
    case DisplayKind::text:
        if (display.columns != terminal_columns) return 1;
        for (int column = 1; column <= terminal_columns; ++column) {
            const Cell& cell = display.cell(screen_rows, column);
            const bool blank = cell.ch == ' ' || cell.ch == 0 || cell.ch == 0xFF;
            if (!blank || cell.bg != display.text_bg) return 2;
        }
        return 1;
    case DisplayKind::graphics320:
        for (int y = (screen_rows - 1) * cell_size; y < pixel_height; ++y)
            for (int x = 0; x < pixel_width; ++x)
                if (display.pixel(x, y) != 0) return 2;
        return 1;
    case DisplayKind::graphics640: return 1;
    }
    return 1;
}

std::uint8_t nearest_of_eight(std::uint8_t pc_colour) {
    return static_cast<std::uint8_t>(pc_colour & 7);
}

std::uint8_t terminal_paper(const Display& display) {
    if (display.kind == DisplayKind::graphics320) return shown_colour(display, 0);
    return black;
}

}  // namespace kudocard
