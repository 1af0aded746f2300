#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <stdexcept>
#include <string>

#include "console/display.hpp"
#include "console/font.hpp"

namespace kudocard {
namespace {

Display graphics_display() {
    Display d;
    d.kind = DisplayKind::graphics320;
    d.columns = 40;
    return d;
}

// Paints a glyph into cell (row, column) the way text is written in graphics320: its
// shape in colour 3, the rest of the cell in colour 0.
void paint(Display& d, int row, int column, const Glyph& glyph) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            d.pixel(8 * (column - 1) + x, 8 * (row - 1) + y) =
                (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) ? 3 : 0;
}

void paint(Display& d, int row, int column, std::uint8_t code) {
    paint(d, row, column, font8x8()[code]);
}

int pixels_set(const Glyph& g) {
    int n = 0;
    for (std::uint8_t row : g) n += std::popcount(row);
    return n;
}

// Every code painted side by side over a full screen reads back as itself; the three
// blanks (0, space, 255) read as the space a screen writes.
TEST(Font, EveryCodeReadsBackFromAFullScreen) {
    Display d = graphics_display();
    for (int cell = 0; cell < 25 * 40; ++cell)
        paint(d, cell / 40 + 1, cell % 40 + 1, static_cast<std::uint8_t>(cell % 256));
    for (int cell = 0; cell < 25 * 40; ++cell) {
        const int code = cell % 256;
        const int want = (code == 0 || code == 255) ? ' ' : code;
        const auto got = recognise_cell(d, cell / 40 + 1, cell % 40 + 1);
        ASSERT_TRUE(got.has_value()) << "code " << code;
        EXPECT_EQ(int(*got), want) << "code " << code << " at cell " << cell;
    }
}

TEST(Font, PrintableAsciiShapesAreDistinctAndDrawn) {
    std::map<Glyph, int> seen;
    for (int code = 0x20; code <= 0x7E; ++code) {
        const Glyph& g = font8x8()[static_cast<std::size_t>(code)];
        const auto [it, fresh] = seen.emplace(g, code);
        EXPECT_TRUE(fresh) << "'" << char(code) << "' looks like '" << char(it->second) << "'";
        if (code != ' ') {
            EXPECT_GE(pixels_set(g), 3) << "'" << char(code) << "' is nearly blank";
        }
    }
    // Only the three blanks look alike anywhere in the font.
    std::map<Glyph, int> all;
    for (int code = 0; code < 256; ++code) {
        const auto [it, fresh] = all.emplace(font8x8()[static_cast<std::size_t>(code)], code);
        if (!fresh) {
            EXPECT_TRUE(it->second == 0 && (code == 32 || code == 255))
                << "code " << code << " looks like code " << it->second;
        }
    }
}

// Characters leave the right-hand column clear so that a word's letters never touch.
TEST(Font, LettersAndDigitsKeepTheirSpacing) {
    for (int code = 0x21; code <= 0x7E; ++code) {
        if (code == '_') continue;  // the underline runs on into the next cell
        for (std::uint8_t row : font8x8()[static_cast<std::size_t>(code)])
            EXPECT_EQ(row & 0x01, 0) << "'" << char(code) << "' touches column 7";
    }
}

// Box drawing: each arm reaches the cell's edge at the place its neighbour's arm starts,
// single lines on pixels 3-4, double lines on pixels 2 and 5, so frames join up.
TEST(Font, BoxDrawingArmsMeetTheirNeighbours) {
    enum Arm { none, single, twin };
    struct Box {
        std::uint8_t code;
        Arm up, down, left, right;
    };
    const Box boxes[] = {
        {0xB3, single, single, none, none},     {0xB4, single, single, single, none},
        {0xB5, single, single, twin, none},     {0xB6, twin, twin, single, none},
        {0xB7, none, twin, single, none},       {0xB8, none, single, twin, none},
        {0xB9, twin, twin, twin, none},         {0xBA, twin, twin, none, none},
        {0xBB, none, twin, twin, none},         {0xBC, twin, none, twin, none},
        {0xBD, twin, none, single, none},       {0xBE, single, none, twin, none},
        {0xBF, none, single, single, none},     {0xC0, single, none, none, single},
        {0xC1, single, none, single, single},   {0xC2, none, single, single, single},
        {0xC3, single, single, none, single},   {0xC4, none, none, single, single},
        {0xC5, single, single, single, single}, {0xC6, single, single, none, twin},
        {0xC7, twin, twin, none, single},       {0xC8, twin, none, none, twin},
        {0xC9, none, twin, none, twin},         {0xCA, twin, none, twin, twin},
        {0xCB, none, twin, twin, twin},         {0xCC, twin, twin, none, twin},
        {0xCD, none, none, twin, twin},         {0xCE, twin, twin, twin, twin},
        {0xCF, single, none, twin, twin},       {0xD0, twin, none, single, single},
        {0xD1, none, single, twin, twin},       {0xD2, none, twin, single, single},
        {0xD3, twin, none, none, single},       {0xD4, single, none, none, twin},
        {0xD5, none, single, none, twin},       {0xD6, none, twin, none, single},
        {0xD7, twin, twin, single, single},     {0xD8, single, single, twin, twin},
        {0xD9, single, none, single, none},     {0xDA, none, single, none, single},
    };
    const auto edge = [](Arm arm) -> std::uint8_t {
        return arm == single ? 0b00011000 : arm == twin ? 0b00100100 : 0;
    };
    for (const Box& box : boxes) {
        const Glyph& g = font8x8()[box.code];
        std::uint8_t left = 0, right = 0;
        for (int y = 0; y < 8; ++y) {
            left |=
                static_cast<std::uint8_t>(((g[static_cast<std::size_t>(y)] >> 7) & 1) << (7 - y));
            right |= static_cast<std::uint8_t>((g[static_cast<std::size_t>(y)] & 1) << (7 - y));
        }
        EXPECT_EQ(g[0], edge(box.up)) << "top edge of code " << int(box.code);
        EXPECT_EQ(g[7], edge(box.down)) << "bottom edge of code " << int(box.code);
        EXPECT_EQ(left, edge(box.left)) << "left edge of code " << int(box.code);
        EXPECT_EQ(right, edge(box.right)) << "right edge of code " << int(box.code);
    }
}

TEST(Font, ShadesAndBlocks) {
    const auto& f = font8x8();
    EXPECT_EQ(pixels_set(f[0xB0]), 16);
    EXPECT_EQ(pixels_set(f[0xB1]), 32);
    EXPECT_EQ(pixels_set(f[0xB2]), 48);
    EXPECT_EQ(f[0xDB], (Glyph{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(f[0xDC], (Glyph{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(f[0xDF], (Glyph{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(f[0xDD], (Glyph{0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}));
    EXPECT_EQ(f[0xDE], (Glyph{0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}));
}

TEST(RecogniseCell, BlankAndFilledCells) {
    Display d = graphics_display();
    EXPECT_EQ(recognise_cell(d, 1, 1), std::optional<std::uint8_t>(' '));
    EXPECT_EQ(recognise_cell(d, 25, 40), std::optional<std::uint8_t>(' '));

    // A cell filled in colour 3 (a viewport fill) shows as the full block.
    for (int y = 8; y < 16; ++y)
        for (int x = 16; x < 24; ++x) d.pixel(x, y) = 3;
    EXPECT_EQ(recognise_cell(d, 2, 3), std::optional<std::uint8_t>(0xDB));
}

// Anything not painted purely in colours 0 and 3, or not shaped like a glyph, is no text.
TEST(RecogniseCell, CellsThatHoldNoCharacter) {
    struct Case {
        const char* what;
        int x, y;  // pixel inside cell (row 5, column 7) to change after painting 'A'
        std::uint8_t colour;
    };
    const Case cases[] = {
        {"one colour-1 pixel on the background", 48, 32, 1},
        {"one colour-2 pixel on the background", 55, 39, 2},
        {"a stroke pixel in colour 1", 48 + 3, 32, 1},
        {"an extra colour-3 pixel (no such glyph)", 55, 39, 3},
        {"a missing stroke pixel (no such glyph)", 48 + 3, 32, 0},
    };
    for (const Case& c : cases) {
        Display d = graphics_display();
        paint(d, 5, 7, std::uint8_t{'A'});
        ASSERT_EQ(recognise_cell(d, 5, 7), std::optional<std::uint8_t>('A'));
        d.pixel(c.x, c.y) = c.colour;
        EXPECT_EQ(recognise_cell(d, 5, 7), std::nullopt) << c.what;
        // The neighbours are untouched by what happened in this cell.
        EXPECT_EQ(recognise_cell(d, 5, 6), std::optional<std::uint8_t>(' ')) << c.what;
        EXPECT_EQ(recognise_cell(d, 5, 8), std::optional<std::uint8_t>(' ')) << c.what;
    }

    // Every pixel of the cell is looked at: a colour-1 or colour-2 pixel anywhere, on a
    // blank or on a full block, makes it no character.
    for (const std::uint8_t code : {std::uint8_t{' '}, std::uint8_t{0xDB}}) {
        for (int p = 0; p < 64; ++p) {
            for (const std::uint8_t colour : {1, 2}) {
                Display d = graphics_display();
                paint(d, 25, 40, code);
                d.pixel(312 + p % 8, 192 + p / 8) = colour;
                EXPECT_EQ(recognise_cell(d, 25, 40), std::nullopt)
                    << "code " << int(code) << ", colour " << int(colour) << " at pixel " << p;
            }
        }
    }

    Display bar = graphics_display();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bar.pixel(x, y) = 1;
    EXPECT_EQ(recognise_cell(bar, 1, 1), std::nullopt) << "a blue bar";
}

TEST(RecogniseCell, OnlyGraphicsCellsInsideTheGrid) {
    Display text;  // an 80 x 25 text screen has no pixels to read
    EXPECT_EQ(recognise_cell(text, 1, 1), std::nullopt);

    Display d = graphics_display();
    EXPECT_THROW(recognise_cell(d, 0, 1), std::out_of_range);
    EXPECT_THROW(recognise_cell(d, 26, 1), std::out_of_range);
    EXPECT_THROW(recognise_cell(d, 1, 41), std::out_of_range);
}

}  // namespace
}  // namespace kudocard
