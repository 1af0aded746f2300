// The program's end and the failure reports that end it, on a virtual clock.
#include <chrono>
#include <string>

#include "console_fixture.hpp"

namespace kudocard::testing {
namespace {

using std::chrono::milliseconds;

using ProgramEnding = ConsoleTest;

TEST_F(ProgramEnding, FromGraphicsLeavesAClearedTextScreen) {
    start_graphics();
    // The viewport's corner (10, 10) in colour 1 is the mark looked for below, to tell the
    // graphics picture from the text screen that follows it.
    console.set_viewport(10, 10, 100, 100, 1, 2);
    EXPECT_EQ(run_until_end([&] { console.end_program(); }), 0);
    EXPECT_EQ(shown().kind, DisplayKind::text);
    EXPECT_EQ(shown().columns, 80);
    EXPECT_EQ(trimmed_row(1), "");
    EXPECT_EQ(device.restores, 1);
    // The last picture drawn was shown for a moment before the end.
    ASSERT_FALSE(device.frames.empty());
    // The corner pixel shows that the last recorded frame is the graphics picture, although
    // shown() is by now the text screen.
    EXPECT_EQ(device.frames.back().pixel(10, 10), 1);
    EXPECT_GE(device.elapsed(), milliseconds(500));
}

TEST_F(ProgramEnding, AfterAKeyWaitItEndsAtOnce) {
    start_graphics();
    device.at(milliseconds(100), KeyEvent::character('q'))
        .at(milliseconds(200), KeyEvent::character('\r'));
    console.read_field("", true);
    // Counted after the read, so that the comparison covers what end_program() presents and
    // nothing the field presented.
    const int presents = device.presents;
    EXPECT_EQ(run_until_end([&] { console.end_program(); }), 0);
    EXPECT_EQ(device.presents, presents);
    // The read ends with the Enter key at 200 ms, and the clock still stands there after the end:
    // the pause of at least 500 ms from the test above is left out once a key has been waited for.
    EXPECT_EQ(device.elapsed(), milliseconds(200));
}

TEST_F(ProgramEnding, EndOfInputWhileReadingAFieldEndsCleanly) {
    start_graphics();
    // No Enter follows, so the script runs out while the field is still being read.
    device.type("half typed");
    EXPECT_EQ(run_until_end([&] { console.read_field("", false); }), 0);
    EXPECT_EQ(device.restores, 1);
    EXPECT_EQ(shown().kind, DisplayKind::text);
}

// A plain TEST, since each case ends its program and so needs a device and console of its own;
// restores could not be 1 for every case on a shared device.
TEST(ProgramEnd, BreakWhileReadingAFieldReportsAndEnds) {
    const KeyEvent ctrl_break = KeyEvent::break_pressed();
    const KeyEvent ctrl_c = KeyEvent::character(chars::ctrl_c, scan::of_letter('c'));
    struct Case {
        const char* name;
        KeyEvent key;
        milliseconds when;  // after "abc", typed at once
        const char* shown;
    };
    // Rows are compared over 12 characters. After 100 ms "abc" has been echoed, and "? abc*Break*"
    // fills all 12. At 0 ms the letters are dropped before they are echoed, so "? *Break*" takes 9
    // and three blanks make up the rest.
    const Case cases[] = {
        {"Ctrl-Break", ctrl_break, milliseconds(100), "? abc*Break*"},
        {"Ctrl-C", ctrl_c, milliseconds(100), "? abc*Break*"},
        // Among keys already waiting it acts at once: those before it are emptied away.
        {"Ctrl-C typed ahead", ctrl_c, milliseconds(0), "? *Break*   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice dev;
        Console con{dev};
        con.set_mode(ScreenMode::graphics320);
        // The letters after the break must not pass for the key the report waits for, or the clock
        // would stop short of the blank at 3000 ms.
        dev.type("abc").at(c.when, c.key).type("lost");
        dev.at(milliseconds(3000), KeyEvent::character(' '));
        con.move_cursor(5, 1);
        EXPECT_EQ(run_until_end([&] { con.read_field("", true); }), 0);
        const Display& report = dev.frames.back();
        EXPECT_EQ(graphics_row_text(report, 5).substr(0, 12), c.shown);
        EXPECT_EQ(graphics_row_text(report, 6).substr(0, 31), "Hit any key to return to system");
        EXPECT_EQ(dev.elapsed(), milliseconds(3000));  // waited for the key
        EXPECT_EQ(dev.restores, 1);
    }
}

TEST_F(ProgramEnding, InvalidArgumentsAreReportedWithThePlaceOfTheCall) {
    struct Case {
        const char* operation;
        // A plain function pointer, so the lambdas below capture nothing and get the console as
        // their argument.
        void (*call)(Console&);
    };
    // Most cases lie one step past a limit of the 320 by 200 screen with its 25 rows of 40
    // characters, such as row 26, column 41, x 320 or y 200. Equal corners count as wrong too: the
    // first viewport has no width, the second no height.
    const Case cases[] = {
        {"move_cursor", [](Console& c) { c.move_cursor(26, 1); }},
        {"move_cursor", [](Console& c) { c.move_cursor(1, 41); }},
        {"move_cursor", [](Console& c) { c.move_cursor(0, 1); }},
        {"set_viewport", [](Console& c) { c.set_viewport(10, 10, 10, 20, 1, 2); }},
        {"set_viewport", [](Console& c) { c.set_viewport(10, 5, 20, 5, 1, 2); }},
        {"set_viewport", [](Console& c) { c.set_viewport(-1, 10, 20, 20, 1, 2); }},
        {"set_viewport", [](Console& c) { c.set_viewport(10, 10, 320, 20, 1, 2); }},
        {"set_viewport", [](Console& c) { c.set_viewport(10, 10, 20, 200, 1, 2); }},
        {"set_viewport", [](Console& c) { c.set_viewport(10, 10, 20, 20, 4, 2); }},
        {"set_viewport",
         [](Console& c) {
             // These coordinates and colours would do in graphics, so it is the text mode that
             // gets the call refused, and the report then stands on a text grid.
             c.set_width(80);
             c.set_mode(ScreenMode::text80);
             c.set_viewport(10, 10, 20, 20, 1, 2);
         }},
        {"set_mode", [](Console& c) { c.set_mode(static_cast<ScreenMode>(7)); }},
        {"set_width", [](Console& c) { c.set_width(60); }},
        {"set_text_colour", [](Console& c) { c.set_text_colour(16); }},
        {"set_graphics_colours", [](Console& c) { c.set_graphics_colours(-1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ScriptedDevice dev;
        Console con{dev};
        con.set_mode(ScreenMode::graphics320);
        EXPECT_EQ(run_until_end([&] { c.call(con); }), 0);
        ASSERT_FALSE(dev.frames.empty());
        const Display& report = dev.frames.back();
        std::string screen;
        // Rows are joined without a break because a message can run over the edge: with
        // set_graphics_colours it takes 49 characters up to " at ", more than a row of 40.
        for (int r = 1; r <= screen_rows; ++r)
            screen += report.is_text_grid() ? row_text(report, r) : graphics_row_text(report, r);
        EXPECT_NE(screen.find(std::string("Illegal function call in ") + c.operation + " at "),
                  std::string::npos)
            << screen;
        // The place is the caller's, in this file. The line number is left unchecked, so the cases
        // can move.
        EXPECT_NE(screen.find("program_end_test.cpp:"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Hit any key to return to system"), std::string::npos);
        EXPECT_EQ(dev.restores, 1);
    }
}

}  // namespace
}  // namespace kudocard::testing
