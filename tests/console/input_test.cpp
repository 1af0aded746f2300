// The key buffer, poll_key, the pause, the printer copy, the program's end and the failure
// reports, on a virtual clock.
#include <chrono>
#include <string>

#include "console_fixture.hpp"

namespace kudocard::testing {
namespace {

using std::chrono::milliseconds;

// The PC clock's tick: 65536 / 1193182 s.
milliseconds ticks(int n) {
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::duration<double>(n * 65536.0 / 1193182.0));
}

using PollKey = ConsoleTest;

TEST_F(PollKey, OneCharacterOrCodeZeroAndTheScanCode) {
    struct Case {
        KeyEvent key;
        std::string text;
    };
    const Case cases[] = {
        {KeyEvent::character('a', 0x1E), "a"},
        {KeyEvent::character(chars::enter, scan::enter), "\r"},
        {KeyEvent::character(chars::escape, scan::escape), "\x1b"},
        {KeyEvent::extended(scan::up), std::string{'\0', '\x48'}},
        {KeyEvent::extended(scan::f1), std::string{'\0', '\x3B'}},
        {KeyEvent::extended(scan::of_letter('x')), std::string{'\0', '\x2D'}},
    };
    for (const Case& c : cases) device.key(c.key);
    for (const Case& c : cases) EXPECT_EQ(console.poll_key(), c.text);
    EXPECT_EQ(console.poll_key(), "");
}

TEST_F(PollKey, BreakAndModifiersAreNoKeys) {
    device.key(KeyEvent::break_pressed()).key(KeyEvent::modifier_alone()).type("z");
    EXPECT_EQ(console.poll_key(), "");  // the modifier took this poll's slice
    EXPECT_EQ(console.poll_key(), "z");
}

TEST_F(PollKey, WithNothingTypedItLetsTheDeviceWaitAShortSlice) {
    device.at(milliseconds(1000), KeyEvent::character('k'));
    int empty_polls = 0;
    std::string got;
    while ((got = console.poll_key()).empty()) ++empty_polls;
    EXPECT_EQ(got, "k");
    // 10 ms slices: about a hundred waits in a second, not a spinning loop.
    EXPECT_GE(empty_polls, 99);
    EXPECT_LE(empty_polls, 101);
    EXPECT_EQ(device.elapsed(), milliseconds(1000));
}

TEST_F(PollKey, AKeyWaitEndsTheProgramWhenInputEnds) {
    start_graphics();
    const int status = run_until_end([&] {
        while (console.poll_key().empty()) {
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(device.restores, 1);
    EXPECT_EQ(shown().kind, DisplayKind::text);
}

using Pause = ConsoleTest;

TEST_F(Pause, LastsEighteenTicksASecondPlusAFifth) {
    struct Case {
        int seconds, ticks;
    };
    for (const Case c : {Case{3, 55}, Case{1, 18}, Case{5, 91}, Case{0, 0}, Case{-2, 0}}) {
        SCOPED_TRACE(c.seconds);
        ScriptedDevice dev;
        Console con{dev};
        con.pause(c.seconds);
        EXPECT_NEAR(dev.elapsed().count(), ticks(c.ticks).count(), 1);
    }
}

TEST_F(Pause, AKeyGoingDownEndsItAtOnceAndStaysBuffered) {
    device.at(milliseconds(700), KeyEvent::character('x'));
    console.pause(3);
    EXPECT_EQ(device.elapsed(), milliseconds(700));
    EXPECT_EQ(console.poll_key(), "x");
}

TEST_F(Pause, ShiftAloneEndsItAndLeavesNothing) {
    device.at(milliseconds(400), KeyEvent::modifier_alone());
    console.pause(3);
    EXPECT_EQ(device.elapsed(), milliseconds(400));
    EXPECT_EQ(console.poll_key(), "");
}

TEST_F(Pause, KeysTypedBeforeItDoNotShortenIt) {
    device.type("ab");
    console.pause(3);
    EXPECT_NEAR(device.elapsed().count(), ticks(55).count(), 1);
    EXPECT_EQ(console.poll_key(), "a");
    EXPECT_EQ(console.poll_key(), "b");
}

TEST_F(Pause, TheScreenIsShownBeforeItWaits) {
    start_text80();
    console.write_line("page");
    console.pause(3);
    ASSERT_EQ(device.presents, 1);
    EXPECT_EQ(row_text(device.frames.back(), 1).substr(0, 4), "page");
}

using Printing = ConsoleTest;

TEST_F(Printing, TheWholeTextScreenTopRowFirst) {
    start_text80();
    console.write_text("top");
    console.move_cursor(25, 77);
    console.write_text("end!");
    console.print_screen();
    ASSERT_EQ(device.printed.size(), 1u);
    const ScreenCopy& copy = device.printed[0];
    EXPECT_EQ(copy[0], "top" + std::string(77, ' '));
    EXPECT_EQ(copy[24], std::string(76, ' ') + "end!");
    EXPECT_EQ(row(1).substr(0, 3), "top");  // the screen does not change
}

TEST_F(Printing, ACopyThatWasNotHandedOverIsSaidOnRow25UntilAKey) {
    start_text80();
    console.move_cursor(25, 1);
    console.write_text("last row");
    console.move_cursor(3, 4);
    device.print_result = {false, "no printer at /dev/usb/lp9: No such file or directory"};
    device.at(milliseconds(5000), KeyEvent::character('k'));
    console.print_screen();
    EXPECT_EQ(device.elapsed(), milliseconds(5000));  // it waited for the key
    const std::string notice = row_text(device.frames.back(), 25);
    EXPECT_EQ(notice.rfind("no printer at /dev/usb/lp9: No such file or directory", 0), 0u)
        << notice;
    EXPECT_EQ(trimmed_row(25), "last row");  // put back afterwards
    EXPECT_EQ(cursor(), std::make_pair(3, 4));
    EXPECT_EQ(console.poll_key(), "");  // the key was taken
}

using ProgramEnding = ConsoleTest;

TEST_F(ProgramEnding, FromGraphicsLeavesAClearedTextScreen) {
    start_graphics();
    console.set_viewport(10, 10, 100, 100, 1, 2);
    EXPECT_EQ(run_until_end([&] { console.end_program(); }), 0);
    EXPECT_EQ(shown().kind, DisplayKind::text);
    EXPECT_EQ(shown().columns, 80);
    EXPECT_EQ(trimmed_row(1), "");
    EXPECT_EQ(device.restores, 1);
    // The last picture drawn was shown for a moment before the end.
    ASSERT_FALSE(device.frames.empty());
    EXPECT_EQ(device.frames.back().pixel(10, 10), 1);
    EXPECT_GE(device.elapsed(), milliseconds(500));
}

TEST_F(ProgramEnding, AfterAKeyWaitItEndsAtOnce) {
    start_graphics();
    device.type("q").enter();
    console.read_field("", true);
    const int presents = device.presents;
    EXPECT_EQ(run_until_end([&] { console.end_program(); }), 0);
    EXPECT_EQ(device.presents, presents);
    EXPECT_LT(device.elapsed(), milliseconds(10));
}

TEST_F(ProgramEnding, EndOfInputWhileReadingAFieldEndsCleanly) {
    start_graphics();
    device.type("half typed");
    EXPECT_EQ(run_until_end([&] { console.read_field("", false); }), 0);
    EXPECT_EQ(device.restores, 1);
    EXPECT_EQ(shown().kind, DisplayKind::text);
}

TEST_F(ProgramEnding, BreakWhileReadingAFieldReportsAndEnds) {
    start_graphics();
    device.type("abc").key(KeyEvent::break_pressed()).type("lost");
    device.at(milliseconds(3000), KeyEvent::character(' '));
    console.move_cursor(5, 1);
    EXPECT_EQ(run_until_end([&] { console.read_field("", true); }), 0);
    const Display& report = device.frames.back();
    EXPECT_EQ(graphics_row_text(report, 5).substr(0, 12), "? abc*Break*");
    EXPECT_EQ(graphics_row_text(report, 6).substr(0, 31), "Hit any key to return to system");
    EXPECT_EQ(device.elapsed(), milliseconds(3000));  // waited for the key
    EXPECT_EQ(device.restores, 1);
}

TEST_F(ProgramEnding, InvalidArgumentsAreReportedWithThePlaceOfTheCall) {
    struct Case {
        const char* operation;
        void (*call)(Console&);
    };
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
        for (int r = 1; r <= screen_rows; ++r)
            screen += report.is_text_grid() ? row_text(report, r) : graphics_row_text(report, r);
        EXPECT_NE(screen.find(std::string("Illegal function call in ") + c.operation + " at "),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find("input_test.cpp:"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Hit any key to return to system"), std::string::npos);
        EXPECT_EQ(dev.restores, 1);
    }
}

TEST(ToUpper, OnlyLettersAToZ) {
    EXPECT_EQ(Console::to_upper("abc xyz"), "ABC XYZ");
    EXPECT_EQ(Console::to_upper("@[`{Q1"), "@[`{Q1");
    EXPECT_EQ(Console::to_upper("\x82\xA4"), "\x82\xA4");  // accented letters stay
    EXPECT_EQ(Console::to_upper(""), "");
}

}  // namespace
}  // namespace kudocard::testing
