// The picture of the display: colours of graphics pixels, text cells from the font, the
// cursor mark, the shades it is shown in, and which changes count as a new picture.
#include "picture/window_picture.hpp"

#include <gtest/gtest.h>

#include "console/colours.hpp"
#include "console/font.hpp"

namespace kudocard {
namespace {

// Paints small displays and checks the result pixel by pixel. paint_picture turns a display into
// colour numbers and leaves the mark out; paint_mark then draws the mark over that picture, and
// shade_pixels turns the numbers into 32-bit shades. The tests build their displays with the two
// helpers for graphics and text and read single pixels through this one, which counts row by row
// and throws on an index past the end.
std::uint8_t at(const Picture& p, int x, int y) {
    return p.pixels.at(static_cast<std::size_t>(y * p.width + x));
}

// The bright palette follows from the background here: dark grey, colour 8, switches it on, blue,
// colour 1, does not.
Display graphics(std::uint8_t background) {
    Display d;
    d.kind = DisplayKind::graphics320;
    d.columns = 40;
    d.background = background;
    d.palette = 1;
    d.bright = background >= 8;
    return d;
}

// The cells are laid out anew because their number depends on the columns: 25 rows of 40 make 1000
// cells, of 80 make 2000.
Display text(int columns) {
    Display d;
    d.kind = DisplayKind::text;
    d.columns = columns;
    d.cells.assign(static_cast<std::size_t>(screen_rows * columns), Cell{});
    return d;
}

TEST(WindowPicture, GraphicsPixelsShowTheBackgroundAndPaletteShades) {
    struct Case {
        std::uint8_t background;
        std::uint8_t shown[4];
    };
    const Case cases[] = {
        {blue, {blue, cyan, magenta, light_grey}},
        {dark_grey, {dark_grey, light_cyan, light_magenta, white}},
    };
    for (const Case& c : cases) {
        Display d = graphics(c.background);
        // Pixels 10 to 13 of the last line get the values 0 to 3, so one line shows the background
        // and the three palette colours.
        for (std::uint8_t v = 0; v < 4; ++v) d.pixel(10 + v, 199) = v;
        const Picture p = paint_picture(d);
        ASSERT_EQ(p.width, 320);
        ASSERT_EQ(p.height, 200);
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(at(p, 10 + v, 199), c.shown[v])
                << "background " << int(c.background) << ", pixel value " << v;
    }
}

TEST(WindowPicture, TextCellsShowTheirGlyphInTheirColours) {
    for (int columns : {80, 40}) {
        Display d = text(columns);
        // The last cell of the grid, so a wrong row length shows up: with 80 columns its corner is
        // at x 632, y 192, with 40 at x 312.
        d.cell(25, columns) = Cell{'A', yellow, red};
        const Picture p = paint_picture(d);
        ASSERT_EQ(p.width, columns * 8);
        ASSERT_EQ(p.height, 200);
        const Glyph& a = font8x8()['A'];
        const int x0 = (columns - 1) * 8, y0 = 24 * 8;
        int lit = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The leftmost pixel is the highest bit of a glyph's line: x 0 tests 0x80, x 7
                // tests 0x01.
                const bool on = a[y] & (0x80 >> x);
                lit += on;
                EXPECT_EQ(at(p, x0 + x, y0 + y), on ? yellow : red) << columns << " columns";
            }
        // Without this an empty glyph would pass, every pixel being background.
        EXPECT_GT(lit, 0);
        EXPECT_EQ(at(p, 0, 0), black);  // a blank cell in the default colours
    }
}

TEST(WindowPicture, WideGraphicsDisplayIsShownCleared) {
    Display d = text(80);
    d.kind = DisplayKind::graphics640;
    // The cell holds a visible letter on blue, so a display painted as text after all would fail
    // the check for black.
    d.cell(1, 1) = Cell{'X', white, blue};
    const Picture p = paint_picture(d);
    ASSERT_EQ(p.width, 640);
    for (std::uint8_t px : p.pixels) ASSERT_EQ(px, black);
}

// The 3 x 3 cells around the mark: only the mark's pixels change.
TEST(WindowPicture, MarkInvertsTheGraphicsCellWholeOrItsLowerHalf) {
    for (bool insert : {false, true}) {
        Display d = graphics(blue);
        for (int x = 8; x < 16; ++x) d.pixel(x, 8 + 1) = 3;  // a line across cell (2, 2)
        d.mark = CursorMark{true, insert, 2, 2};
        const Picture plain = paint_picture(d);
        Picture marked = plain;
        paint_mark(d, marked);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                // Cell (2, 2) covers x and y 8 to 15; in insert mode the mark starts at its
                // middle, y 12.
                const bool in_mark = x >= 8 && x < 16 && y >= (insert ? 12 : 8) && y < 16;
                const std::uint8_t v = d.pixel(x, y);
                // Inverting takes the pixel value from 3, not the colour number: the line at y 9
                // has value 3 and becomes 0, the background, under the whole mark, but keeps its
                // colour under the insert mark, which starts below it.
                EXPECT_EQ(at(marked, x, y), in_mark ? shown_colour(d, 3 - v) : at(plain, x, y))
                    << "insert " << insert << " at " << x << "," << y;
            }
    }
}

TEST(WindowPicture, TextMarkIsAnUnderlineOrALowerHalfInTheCellsForeground) {
    for (bool insert : {false, true}) {
        Display d = text(80);
        d.cell(3, 80) = Cell{' ', light_green, blue};
        d.mark = CursorMark{true, insert, 3, 80};
        Picture p = paint_picture(d);
        paint_mark(d, p);
        const int first_line = insert ? 4 : 6;
        for (int y = 0; y < 8; ++y)
            EXPECT_EQ(at(p, 79 * 8 + 3, 16 + y), y >= first_line ? light_green : blue)
                << "insert " << insert << " line " << y;
    }
}

TEST(WindowPicture, MarkHiddenOrOutsideTheGridDrawsNothing) {
    // One mark is hidden; the others are one column past the 40 and one row past the 25.
    const CursorMark marks[] = {{false, false, 2, 2}, {true, false, 2, 41}, {true, false, 26, 1}};
    for (const CursorMark& m : marks) {
        Display d = graphics(blue);
        d.mark = m;
        const Picture plain = paint_picture(d);
        Picture marked = plain;
        paint_mark(d, marked);
        EXPECT_EQ(marked, plain) << "row " << m.row << " column " << m.column;
    }
}

TEST(WindowPicture, ShadesAreTheAdaptersOwn) {
    Display d = text(40);
    d.cell(1, 1) = Cell{' ', light_grey, brown};
    d.cell(1, 2) = Cell{' ', light_grey, light_cyan};
    const Picture p = paint_picture(d);
    const std::vector<std::uint32_t> argb = shade_pixels(p);
    ASSERT_EQ(argb.size(), p.pixels.size());
    EXPECT_EQ(argb[0], 0xFFAA5500u);  // brown, not dark yellow
    // Index 8 is the first pixel of the second cell, each cell being 8 pixels wide.
    EXPECT_EQ(argb[8], 0xFF55FFFFu);
    EXPECT_EQ(argb[argb.size() - 1], 0xFF000000u);
}

TEST(WindowPicture, SamePictureIgnoresTheMarkButNotColoursOrContent) {
    const Display base = graphics(blue);
    Display moved = base;
    moved.mark = CursorMark{true, true, 5, 5};
    moved.cursor_row = 7;
    EXPECT_TRUE(same_picture(base, moved));

    Display recoloured = base;
    recoloured.background = dark_grey;
    recoloured.bright = true;
    EXPECT_FALSE(same_picture(base, recoloured));

    Display drawn = base;
    drawn.pixel(319, 199) = 2;
    EXPECT_FALSE(same_picture(base, drawn));

    Display t = text(80), t2 = text(80);
    // Only the foreground of a blank changes, which lights no pixel, and still it counts as a new
    // picture: the comparison goes by the cells, not by what they look like.
    t2.cell(25, 80).fg = white;
    EXPECT_FALSE(same_picture(t, t2));
    EXPECT_FALSE(same_picture(text(80), text(40)));
}

}  // namespace
}  // namespace kudocard
