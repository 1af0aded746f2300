// The display rules: writing (fit, deferred wrap, line end, scrolling), modes and their
// resets, clearing, viewports and colours.
#include <algorithm>
#include <string>

#include "console/colours.hpp"
#include "console_fixture.hpp"

namespace kudocard::testing {
namespace {

using TextWriting = ConsoleTest;

// A text too long for the rest of its row moves down whole, unless it starts in column 1, where it
// wraps. From column 79, three characters would need column 81, so ABC goes to row 11 and leaves
// the cursor in column 4.
TEST_F(TextWriting, FitWrapAndLineEndAtTheRightEdge) {
    struct Case {
        const char* name;
        int column;
        std::string text;
        bool line;  // write_line rather than write_text
        int row_of_first, column_of_first;
        // Column 81 means that the row is full and the move down is still to come. The 100
        // characters leave 80 on row 10 and 20 on row 11, hence column 21.
        std::pair<int, int> cursor_after;
    };
    const std::string eighty(80, 'E');
    const Case cases[] = {
        {"80 characters fill one row", 1, eighty, true, 10, 1, {11, 1}},
        {"2 characters at column 79 fit", 79, "AB", false, 10, 79, {10, 81}},
        {"3 characters at column 79 move down", 79, "ABC", false, 11, 1, {11, 4}},
        {"a text that fits exactly", 71, std::string(10, 'x'), false, 10, 71, {10, 81}},
        {"longer than the row from column 1 wraps",
         1,
         std::string(100, 'w'),
         false,
         10,
         1,
         {11, 21}},
        {"past the end, anything goes to the next row", 81, "Q", false, 11, 1, {11, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_text80();
        // Column 81 is reached by writing, not by moving: the P below fills column 80 and leaves
        // the move down pending for the Q.
        console.move_cursor(10, c.column == 81 ? 80 : c.column);
        if (c.column == 81) console.write_text("P");  // leaves the cursor past the end
        if (c.line) console.write_line(c.text);
        else console.write_text(c.text);
        EXPECT_EQ(shown().cell(c.row_of_first, c.column_of_first).ch, c.text[0]);
        EXPECT_EQ(cursor(), c.cursor_after);
    }
}

// The pending move after a full row and the line end count as one: the cursor goes from row 5,
// column 81 to row 6, not row 7.
TEST_F(TextWriting, AnEmptyLineEndAfterAFullRowMovesDownOnce) {
    start_text80();
    console.move_cursor(5, 79);
    console.write_text("AB");
    console.write_line("");
    EXPECT_EQ(cursor(), std::make_pair(6, 1));
    // Index 78 is column 79. The substring call throws if the trimmed row is shorter than that, so
    // a missing text fails here too.
    EXPECT_EQ(trimmed_row(5).substr(78), "AB");
}

TEST_F(TextWriting, NineteenFullLinesFromRowThreeEndOnRowTwentyOne) {
    start_text80();
    console.move_cursor(3, 1);
    // Each line fills its row exactly and must take one row, not two: row 3 plus 18 is 21, and the
    // last letter is a plus 18, an s.
    for (int i = 0; i < 19; ++i) console.write_line(std::string(80, static_cast<char>('a' + i)));
    EXPECT_EQ(row(21), std::string(80, 's'));
    EXPECT_EQ(trimmed_row(22), "");
    EXPECT_EQ(cursor(), std::make_pair(22, 1));
}

TEST_F(TextWriting, RowsOneToTwentyFourScrollAndRowTwentyFiveStays) {
    start_text80();
    // Row 25 is written first, so that a scroll which wrongly included it would show.
    console.move_cursor(25, 1);
    console.write_text("bottom");
    console.move_cursor(1, 1);
    // The first 23 line ends bring the cursor to row 24, and the 24th scrolls once. That loses L1
    // and leaves L24 on row 23.
    for (int i = 1; i <= 24; ++i) console.write_line(std::string("L").append(std::to_string(i)));
    EXPECT_EQ(trimmed_row(1), "L2");  // the first line scrolled away
    EXPECT_EQ(trimmed_row(23), "L24");
    EXPECT_EQ(trimmed_row(24), "");
    EXPECT_EQ(trimmed_row(25), "bottom");
    EXPECT_EQ(cursor(), std::make_pair(24, 1));

    // A line end on row 25 goes to row 24 and scrolls; row 25 keeps what was written on it.
    console.move_cursor(25, 7);
    // The line end scrolls although row 24 is blank, so L24 moves on from row 23 to row 22.
    console.write_line("!");
    EXPECT_EQ(trimmed_row(25), "bottom!");
    EXPECT_EQ(trimmed_row(22), "L24");
    EXPECT_EQ(cursor(), std::make_pair(24, 1));
}

TEST_F(TextWriting, CellsKeepTheColoursTheyWereWrittenWith) {
    start_text80();
    console.write_text("a");
    // Applies to what is written from now on; the a already on the screen stays light grey.
    console.set_text_colour(cyan);
    console.write_line("b");
    EXPECT_EQ(shown().cell(1, 1).fg, light_grey);
    EXPECT_EQ(shown().cell(1, 2).fg, cyan);
    console.clear_screen();
    EXPECT_EQ(shown().cell(25, 80), (Cell{' ', cyan, black}));  // row 25 cleared too
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

using GraphicsWriting = ConsoleTest;

TEST_F(GraphicsWriting, ABlankPaintsItsWholeCellAndNothingElse) {
    start_graphics();
    // Fills four rows of eight cells with colour 1, because a blank painted in colour 0 would not
    // show on the cleared screen.
    console.set_viewport(0, 0, 63, 31, 1, std::nullopt);
    console.move_cursor(2, 3);
    console.write_text(" ");
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Cells are 8 x 8 pixels and count from 1, so column 3 starts at x = 2 * 8 = 16 and
            // row 2 at y = 8.
            const bool inside = x >= 16 && x < 24 && y >= 8 && y < 16;
            ASSERT_EQ(shown().pixel(x, y), inside ? 0 : 1) << x << "," << y;
        }
    console.move_cursor(2, 3);
    console.write_text("A");
    EXPECT_EQ(recognise_cell(shown(), 2, 3), 'A');
}

TEST_F(GraphicsWriting, TextScrollsWithItsPixels) {
    start_graphics();
    console.move_cursor(2, 1);
    console.write_text("up");
    console.move_cursor(25, 1);
    console.write_text("stay");
    console.move_cursor(24, 1);
    // The line end on row 24 is what scrolls: rows 2 to 24 move up by one, row 24 comes in blank
    // and row 25 keeps its place.
    console.write_line("x");
    EXPECT_EQ(graphics_row_text(shown(), 1).substr(0, 2), "up");
    EXPECT_EQ(graphics_row_text(shown(), 23).substr(0, 1), "x");
    EXPECT_EQ(graphics_row_text(shown(), 24), std::string(40, ' '));
    EXPECT_EQ(graphics_row_text(shown(), 25).substr(0, 4), "stay");
}

using Modes = ConsoleTest;

TEST_F(Modes, TheSameModeChangesNothingAndTheResetPairClearsEverything) {
    start_graphics();
    // Background, brightness, viewport, pixels and cursor are all moved off their reset values, so
    // that the checks below can tell a reset from no change.
    console.set_graphics_colours(8, 1);
    console.set_viewport(30, 10, 300, 180, 1, 2);
    console.move_cursor(5, 5);
    // This has to be a copy: shown() returns a reference to the live display, which would always
    // equal itself.
    const Display before = shown();

    console.set_mode(ScreenMode::graphics320);
    EXPECT_EQ(shown().pixels, before.pixels);
    EXPECT_EQ(shown().viewport, before.viewport);
    EXPECT_EQ(shown().background, dark_grey);
    EXPECT_EQ(cursor(), std::make_pair(5, 5));

    // First half of the reset pair. Without a width change before it, this mode keeps the 40
    // columns of graphics320 in spite of its name.
    console.set_mode(ScreenMode::text80);
    EXPECT_EQ(shown().columns, 40);  // straight from graphics320
    console.set_mode(ScreenMode::graphics320);
    EXPECT_TRUE(std::all_of(shown().pixels.begin(), shown().pixels.end(),
                            [](std::uint8_t p) { return p == 0; }));
    EXPECT_FALSE(shown().viewport);
    EXPECT_EQ(shown().background, black);
    EXPECT_FALSE(shown().bright);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

TEST_F(Modes, SetWidthGivesTheNextTextScreenEightyColumns) {
    start_graphics();
    console.move_cursor(3, 3);
    // The order matters: the width has to change while the graphics screen is up, which passes
    // through graphics640, and only then does text80 come out with 80 columns.
    console.set_width(80);
    EXPECT_EQ(shown().kind, DisplayKind::graphics640);
    EXPECT_EQ(shown().columns, 80);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    console.set_mode(ScreenMode::text80);
    EXPECT_EQ(shown().kind, DisplayKind::text);
    EXPECT_EQ(shown().columns, 80);
    EXPECT_EQ(shown().text_fg, light_grey);
    console.set_width(80);  // already 80 columns: nothing
    EXPECT_EQ(shown().kind, DisplayKind::text);
}

TEST_F(Modes, TheConsoleStartsOnTheProgramsTextScreen) {
    EXPECT_EQ(shown().kind, DisplayKind::text);
    EXPECT_EQ(shown().columns, 80);
    // Moves off the home position, so that a mode change that wrongly reset the screen would show
    // in the cursor.
    console.move_cursor(4, 4);
    console.set_mode(ScreenMode::text80);  // already in force
    EXPECT_EQ(cursor(), std::make_pair(4, 4));
}

using Viewports = ConsoleTest;

// The three frames of the menu, fill then a one-pixel outline just outside each rectangle.
TEST_F(Viewports, TheMenuFrameWorkedExamplePixelForPixel) {
    start_graphics();
    // The first call fills with colour 1 and outlines in colour 2, one pixel outside: 29, 9 to
    // 301, 181. The next two pass no fill, so they add only their outlines and leave the pixels
    // inside alone.
    console.set_viewport(30, 10, 300, 180, 1, 2);
    console.set_viewport(32, 12, 298, 178, std::nullopt, 2);
    console.set_viewport(34, 14, 296, 176, std::nullopt, 2);
    // Each side is limited to the span of the other axis, so the corners belong to the outline but
    // nothing beyond them does.
    const auto on_outline = [](int x, int y, int x0, int y0, int x1, int y1) {
        return ((x == x0 || x == x1) && y >= y0 && y <= y1) ||
               ((y == y0 || y == y1) && x >= x0 && x <= x1);
    };
    for (int y = 0; y < pixel_height; ++y)
        for (int x = 0; x < pixel_width; ++x) {
            // The outlines are tested after the fill because the second and third lie on top of
            // it: x = 31 is inside the fill but shows colour 2.
            int expected = (x >= 30 && x <= 300 && y >= 10 && y <= 180) ? 1 : 0;
            if (on_outline(x, y, 29, 9, 301, 181) || on_outline(x, y, 31, 11, 299, 179) ||
                on_outline(x, y, 33, 13, 297, 177))
                expected = 2;
            ASSERT_EQ(shown().pixel(x, y), expected) << "x " << x << " y " << y;
        }
    EXPECT_EQ(shown().viewport, (Rect{34, 14, 296, 176}));

    // With a viewport set, clearing leaves the cursor where it is; on the text screen it goes home
    // to row 1, column 1. Any place but home tells the two apart.
    console.move_cursor(7, 9);
    console.clear_screen();
    for (int y = 0; y < pixel_height; ++y)
        for (int x = 0; x < pixel_width; ++x) {
            const bool inside = x >= 34 && x <= 296 && y >= 14 && y <= 176;
            if (inside) {
                ASSERT_EQ(shown().pixel(x, y), 0);
            }
        }
    EXPECT_EQ(shown().pixel(33, 100), 2);  // the frames stay
    // Between the outlines at x = 31 and x = 33 lies one column of the first fill, outside the
    // last viewport and so not cleared.
    EXPECT_EQ(shown().pixel(32, 100), 1);
    EXPECT_EQ(cursor(), std::make_pair(7, 9));
    EXPECT_EQ(shown().viewport, (Rect{34, 14, 296, 176}));
}

TEST_F(Viewports, CornersInEitherOrderAndOutlinesClippedAtTheScreenEdge) {
    start_graphics();
    // Both pairs are given backwards, and the stored rectangle has its smaller coordinates first.
    // Its left outline would be off the screen, so the top one starts at x = 0.
    console.set_viewport(50, 20, 0, 10, 3, 2);
    EXPECT_EQ(shown().viewport, (Rect{0, 10, 50, 20}));
    EXPECT_EQ(shown().pixel(0, 15), 3);   // no left border line: it would be at x -1
    EXPECT_EQ(shown().pixel(51, 15), 2);  // right
    EXPECT_EQ(shown().pixel(0, 9), 2);    // top, from the screen edge
    EXPECT_EQ(shown().pixel(51, 21), 2);  // bottom right corner
    EXPECT_EQ(shown().pixel(52, 15), 0);

    // Here the right and bottom outlines would be at x = 320 and y = 200, so only the left and top
    // are drawn.
    console.set_viewport(300, 180, 319, 199, std::nullopt, 1);
    EXPECT_EQ(shown().pixel(299, 190), 1);
    EXPECT_EQ(shown().pixel(319, 199), 0);  // no fill asked for
}

TEST_F(Viewports, RecolouringShowsOnEverythingWithoutTouchingPixels) {
    start_graphics();
    console.set_viewport(10, 10, 20, 20, 3, std::nullopt);
    // A copy of the pixel numbers 0 to 3. Colours are looked up when shown, so recolouring changes
    // what a number means and not the number.
    const auto pixels = shown().pixels;
    console.set_graphics_colours(8, 1);
    EXPECT_EQ(shown_colour(shown(), 0), dark_grey);
    EXPECT_EQ(shown_colour(shown(), 3), white);
    EXPECT_EQ(shown_colour(shown(), 1), light_cyan);
    // Background 8 also brightened the other colours, giving light cyan for 1. Background 1 takes
    // that back, so 2 is plain magenta.
    console.set_graphics_colours(1, 1);
    EXPECT_EQ(shown_colour(shown(), 0), blue);
    EXPECT_EQ(shown_colour(shown(), 2), magenta);
    EXPECT_EQ(shown().pixels, pixels);
}

}  // namespace
}  // namespace kudocard::testing
