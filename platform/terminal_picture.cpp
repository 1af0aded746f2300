#include "terminal_picture.hpp"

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
    {U' ',  mask("................................")},
    {U'≡',  mask("....####....####....####........")},
    {U'≡',  mask("........####....####....####....")},
    {U'≡',  mask("####........####....####........")},
    {U'║',  mask(".#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#")},
    {U'║',  mask("#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.")},
    {U'═',  mask("....####....####................")},
    {U'═',  mask("............####....####........")},
    {U'═',  mask("........####........####........")},
    {U'═',  mask("....................####....####")},
    {U'╔',  mask(".....###.#...#.#.#.#.#.#.#.#.#.#")},
    {U'╗',  mask("....####....####...###.#.#.#.#.#")},
    {U'╚',  mask(".#.#.#.#.#.#.#.#.#...###........")},
    {U'╝',  mask(".#.###.#...#####....####........")},
    {U'┌',  mask(".....###.#...#...#...#...#...#..")},
    {U'┐',  mask("....##...#...#...#...#...#...#..")},
    {U'└',  mask(".#...#...#...#...#...###........")},
    {U'┘',  mask(".#...#...#...#...#..##..........")},
    {U'│',  mask(".#...#...#...#...#...#...#...#..")},
    {U'│',  mask("..#...#...#...#...#...#...#...#.")},
    {U'─',  mask("........####....................")},
    {U'─',  mask("............####................")},
    {U'─',  mask("................####............")},
    {U'─',  mask("....................####........")},
    {U'▔',  mask("....####........................")},
    {U'▁',  mask("........................####....")},
    {U'┃',  mask(".##..##..##..##..##..##..##..##.")},
    {U'━',  mask("............########............")},
    {U'▀',  mask("################................")},
    {U'▌',  mask("##..##..##..##..##..##..##..##..")},
    {U'▘',  mask("##..##..##..##..................")},
    {U'▝',  mask("..##..##..##..##................")},
    {U'▖',  mask("................##..##..##..##..")},
    {U'▗',  mask("..................##..##..##..##")},
    {U'▚',  mask("##..##..##..##....##..##..##..##")},
    {U'▁',  mask("............................####")},
    {U'▂',  mask("........................########")},
    {U'▃',  mask("....................############")},
    {U'▅',  mask("............####################")},
    {U'▆',  mask("........########################")},
    {U'▇',  mask("....############################")},
    {U'▎',  mask("#...#...#...#...#...#...#...#...")},
    {U'▊',  mask("###.###.###.###.###.###.###.###.")},
};

// Characters shown as pixels even when a cell reads back as one: the block and box-drawing
// shapes, which need both terminal columns to look like themselves.
constexpr bool is_pixel_shape(std::uint8_t ch) { return ch >= 0xB0 && ch <= 0xDF; }

void paint_graphics(const Display& display, TerminalPicture& picture) {
    const std::uint8_t ink = shown_colour(display, 3);
    const std::uint8_t paper = shown_colour(display, 0);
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
            for (int half = 0; half < 2; ++half) {
                std::array<std::uint8_t, 32> block{};
                const int x0 = (column - 1) * cell_size + half * 4;
                const int y0 = (row - 1) * cell_size;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 4; ++x)
                        block[static_cast<std::size_t>(y * 4 + x)] = display.pixel(x0 + x, y0 + y);
                (half == 0 ? left : right) = paint_pixel_block(display, block);
            }
        }
    }
}

}  // namespace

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
    case DisplayKind::graphics320:
        paint_graphics(display, picture);
        break;
    case DisplayKind::graphics640:
        break;  // never drawn in: cleared
    }
    return picture;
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
    case DisplayKind::graphics640:
        return 1;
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
