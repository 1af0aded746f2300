// The terminal's picture of the display: text cells one for one, graphics cells on two
// terminal columns, characters read back from the pixels, fills and one-pixel frames.
#include "picture/terminal_picture.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "support/scripted_device.hpp"

namespace kudocard {
namespace {

// The menu's panel as the console draws it: the cyan fill, three magenta outlines with cyan
// lines between them, and a text bar.
Display menu_panel() {
    testing::ScriptedDevice device;
    Console console(device);
    console.set_mode(ScreenMode::graphics320);
    console.set_graphics_colours(1, 1);
    console.clear_screen();
    console.set_viewport(30, 10, 300, 180, 1, 2);
    console.set_viewport(32, 12, 298, 178, std::nullopt, 2);
    console.set_viewport(34, 14, 296, 176, std::nullopt, 2);
    console.move_cursor(11, 7);
    console.write_line("(A)");
    return console.display();
}

std::u32string row_text(const TerminalPicture& picture, int row, int column, int length) {
    std::u32string text;
    for (int c = column; c < column + length; ++c) text += terminal_cell(picture, row, c).ch;
    return text;
}

TEST(TerminalPicture, GraphicsTextShowsItsCharacterAndABlankInTheTextColours) {
    const TerminalPicture picture = paint_terminal_picture(menu_panel());
    // Cells 7-9 of row 11 hold "(A)": terminal columns 13-18.
    EXPECT_EQ(row_text(picture, 11, 13, 6), U"( A ) ");
    for (int column = 13; column <= 18; ++column) {
        EXPECT_EQ(terminal_cell(picture, 11, column).fg, light_grey) << column;
        EXPECT_EQ(terminal_cell(picture, 11, column).bg, blue) << column;
    }
}

TEST(TerminalPicture, MenuFramesStayVisibleAsLinesInTheirColours) {
    const TerminalPicture picture = paint_terminal_picture(menu_panel());
    struct Expected {
        int row, column;
        char32_t ch;
        std::uint8_t fg, bg;
    };
    // The outlines lie at x 29, 31, 33 (terminal columns 8 and 9), x 297, 299, 301 (75, 76),
    // y 9, 11, 13 (row 2) and y 177, 179, 181 (row 23). Where the blue outside shares a
    // half-cell with the frame and the fill, it gives way to the fill; the inner lines turn
    // down from the outer ones (╤, ╦), the outermost going on into the next column.
    const Expected table[] = {
        // row, column, character, foreground, background
        {2, 8, U'╔', magenta, cyan},   {2, 9, U'╤', magenta, cyan},   {2, 40, U'≡', magenta, cyan},
        {2, 75, U'╦', magenta, cyan},  {2, 76, U'┐', magenta, cyan},  {12, 8, U'║', magenta, cyan},
        {12, 9, U'│', magenta, cyan},  {12, 75, U'║', magenta, cyan}, {12, 76, U'│', magenta, cyan},
        {23, 8, U'╚', magenta, cyan},  {23, 9, U'╧', magenta, cyan},  {23, 40, U'≡', magenta, cyan},
        {23, 75, U'╩', magenta, cyan}, {23, 76, U'┘', magenta, cyan},
    };
    for (const Expected& e : table) {
        const TerminalCell& cell = terminal_cell(picture, e.row, e.column);
        EXPECT_EQ(cell.ch, e.ch) << "row " << e.row << " column " << e.column;
        EXPECT_EQ(cell.fg, e.fg) << "row " << e.row << " column " << e.column;
        EXPECT_EQ(cell.bg, e.bg) << "row " << e.row << " column " << e.column;
    }
    // Inside the frames the fill is plain cyan, outside it plain blue.
    EXPECT_EQ(terminal_cell(picture, 12, 40), (TerminalCell{U' ', light_grey, cyan}));
    EXPECT_EQ(terminal_cell(picture, 12, 4), (TerminalCell{U' ', light_grey, blue}));
    EXPECT_EQ(terminal_cell(picture, 25, 80), (TerminalCell{U' ', light_grey, blue}));
}

TEST(TerminalPicture, RecolouringShowsOnEveryCell) {
    Display display = menu_panel();
    display.background = dark_grey;
    display.bright = true;
    const TerminalPicture picture = paint_terminal_picture(display);
    EXPECT_EQ(terminal_cell(picture, 11, 15), (TerminalCell{U'A', white, dark_grey}));
    EXPECT_EQ(terminal_cell(picture, 12, 8), (TerminalCell{U'║', light_magenta, light_cyan}));
    EXPECT_EQ(terminal_cell(picture, 12, 4), (TerminalCell{U' ', white, dark_grey}));
}

// A block character reads back from its pixels, but shown as a character and a blank it
// would be half as wide as the cell; it is shown as pixels on both columns.
TEST(TerminalPicture, BlockCharactersInGraphicsAreShownAsPixels) {
    testing::ScriptedDevice device;
    Console console(device);
    console.set_mode(ScreenMode::graphics320);
    console.set_graphics_colours(1, 1);
    console.move_cursor(3, 5);
    console.write_text("\xDB\xDF");  // full block, upper half block
    const TerminalPicture picture = paint_terminal_picture(console.display());
    EXPECT_EQ(terminal_cell(picture, 3, 9), (TerminalCell{U' ', light_grey, light_grey}));
    EXPECT_EQ(terminal_cell(picture, 3, 10), (TerminalCell{U' ', light_grey, light_grey}));
    EXPECT_EQ(terminal_cell(picture, 3, 11), (TerminalCell{U'▀', light_grey, blue}));
    EXPECT_EQ(terminal_cell(picture, 3, 12), (TerminalCell{U'▀', light_grey, blue}));
}

TEST(TerminalPicture, PixelBlocksPickTheClosestGlyph) {
    Display display;
    display.kind = DisplayKind::graphics320;
    display.columns = 40;
    display.background = blue;
    struct Case {
        const char* name;
        const char* pixels;  // 8 rows of 4 pixel values, top first
        TerminalCell want;
    };
    const Case cases[] = {
        // name, pixels, terminal cell
        {"fill", "11111111111111111111111111111111", {U' ', light_grey, cyan}},
        {"upper half", "22222222222222221111111111111111", {U'▀', magenta, cyan}},
        {"line at the top", "22221111111111111111111111111111", {U'▇', cyan, magenta}},
        {"line at the bottom", "11111111111111111111111111112222", {U'▁', magenta, cyan}},
        {"line in the middle", "11111111111122221111111111111111", {U'─', magenta, cyan}},
        {"left column", "20002000200020002000200020002000", {U'▎', magenta, blue}},
        {"second column", "01000100010001000100010001000100", {U'│', cyan, blue}},
        {"vertical line", "12111211121112111211121112111211", {U'│', magenta, cyan}},
        {"two vertical lines", "12121212121212121212121212121212", {U'║', magenta, cyan}},
        {"quadrant", "33003300330033000000000000000000", {U'▘', light_grey, blue}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 32> block{};
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>(c.pixels[i] - '0');
        EXPECT_EQ(paint_pixel_block(display, block), c.want) << c.name;
    }
}

TEST(TerminalPicture, TextCellsOneForOneAndOtherScreensCleared) {
    testing::ScriptedDevice device;
    Console console(device);
    console.set_text_colour(3);
    console.move_cursor(25, 79);
    console.write_text("\x01\xC9");  // smiley, double box corner
    TerminalPicture picture = paint_terminal_picture(console.display());
    EXPECT_EQ(terminal_cell(picture, 25, 79), (TerminalCell{U'☺', cyan, black}));
    EXPECT_EQ(terminal_cell(picture, 25, 80), (TerminalCell{U'╔', cyan, black}));

    Display forty = console.display();
    forty.columns = 40;
    forty.cells.assign(25 * 40, Cell{'X', white, red});
    Display wide = console.display();
    wide.kind = DisplayKind::graphics640;
    wide.cells.assign(25 * 80, Cell{'X', white, red});
    for (const Display* display : {&forty, &wide}) {
        picture = paint_terminal_picture(*display);
        for (const TerminalCell& cell : picture)
            ASSERT_EQ(cell, (TerminalCell{U' ', light_grey, black}));
    }
}

TEST(TerminalPicture, CursorMarkOnTheFirstColumnOfItsCell) {
    Display display = menu_panel();
    EXPECT_FALSE(terminal_cursor(display).shown);
    display.mark = {true, false, 21, 35};
    TerminalCursor cursor = terminal_cursor(display);
    EXPECT_TRUE(cursor.shown);
    EXPECT_FALSE(cursor.insert);
    EXPECT_EQ(cursor.row, 21);
    EXPECT_EQ(cursor.column, 69);
    display.mark = {true, true, 25, 40};
    cursor = terminal_cursor(display);
    EXPECT_TRUE(cursor.insert);
    EXPECT_EQ(cursor.column, 79);

    Display text;
    text.mark = {true, true, 3, 80};
    cursor = terminal_cursor(text);
    EXPECT_TRUE(cursor.shown);
    EXPECT_EQ(cursor.column, 80);
}

// An 8-colour terminal: one mapping for foreground and background alike, every colour to
// the one of the eight with its hue (never bold, never brown for dark grey).
TEST(TerminalPicture, EightColoursKeepEachColoursHue) {
    const std::uint8_t want[16] = {
        // black, blue, green, cyan, red, magenta, brown, light grey
        black,
        blue,
        green,
        cyan,
        red,
        magenta,
        brown,
        light_grey,
        // dark grey, light blue, light green, light cyan, light red, light magenta, yellow, white
        black,
        blue,
        green,
        cyan,
        red,
        magenta,
        brown,
        light_grey,
    };
    for (std::uint8_t pc = 0; pc < 16; ++pc) EXPECT_EQ(nearest_of_eight(pc), want[pc]) << int(pc);
}

// A terminal of 24 rows leaves out row 25 unless something stands there.
TEST(TerminalPicture, TwentyFourRowsShowRowTwentyFiveOnlyWhenItIsInUse) {
    struct Case {
        const char* name;
        void (*change)(Display&);
        int first_row;
    };
    const Case cases[] = {
        // name, change to a screen with rows 1-24 in use, first row shown
        {"row 25 empty", [](Display&) {}, 1},
        {"a character on row 25", [](Display& d) { d.cell(25, 80).ch = '-'; }, 2},
        {"a blank in another colour", [](Display& d) { d.cell(25, 1).bg = red; }, 2},
        {"the cursor mark on row 25",
         [](Display& d) {
             d.mark = {true, false, 25, 1};
         },
         2},
        {"the cursor mark on row 24",
         [](Display& d) {
             d.mark = {true, false, 24, 1};
         },
         1},
        {"one graphics pixel on row 25",
         [](Display& d) {
             d.kind = DisplayKind::graphics320;
             d.columns = 40;
             d.pixel(319, 199) = 1;
         },
         2},
        {"graphics up to row 24",
         [](Display& d) {
             d.kind = DisplayKind::graphics320;
             d.columns = 40;
             for (int x = 0; x < 320; ++x) d.pixel(x, 191) = 3;
         },
         1},
    };
    for (const Case& c : cases) {
        Display display;
        for (int row = 1; row <= 24; ++row) display.cell(row, 1).ch = 'x';
        c.change(display);
        EXPECT_EQ(first_row_of_24(display), c.first_row) << c.name;
    }
}

// Without colours: the fills and what is drawn on them in reverse video, the rest normal.
TEST(TerminalPicture, WithoutColoursCellsOnAFillAreReversed) {
    const Display menu = menu_panel();
    const TerminalPicture picture = paint_terminal_picture(menu);
    const std::uint8_t paper = terminal_paper(menu);
    EXPECT_EQ(paper, blue);
    struct Case {
        const char* name;
        int row, column;
        bool reversed;
    };
    const Case cases[] = {
        // name, row, column, reverse video
        {"the screen around the panel", 12, 4, false},
        {"the panel's fill", 12, 40, true},
        {"the outer frame line, on the fill", 12, 76, true},
        {"a frame line on the fill", 12, 9, true},
        {"text on the bar cut into the fill", 11, 15, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown_in_reverse(terminal_cell(picture, c.row, c.column), paper), c.reversed)
            << c.name;

    // A line drawn on the screen itself stays in normal video.
    Display line = menu;
    line.pixels.fill(0);
    for (int y = 0; y < 200; ++y) line.pixel(101, y) = 2;
    const TerminalPicture line_picture = paint_terminal_picture(line);
    const TerminalCell& cell = terminal_cell(line_picture, 12, 26);
    EXPECT_EQ(cell, (TerminalCell{U'│', magenta, blue}));
    EXPECT_FALSE(shown_in_reverse(cell, paper));
}

}  // namespace
}  // namespace kudocard
