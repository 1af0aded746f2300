// The print of the screen: the copy, its line on row 25 and its notice, on a virtual clock.
#include <chrono>
#include <string>

#include "console_fixture.hpp"

namespace kudocard::testing {
namespace {

using std::chrono::milliseconds;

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

// A hand-over that takes long: the console keeps taking keys and says on row 25 where the
// copy is going, from half a second on.
TEST_F(Printing, ALongHandOverShowsItsLineOnRow25FromHalfASecondOn) {
    struct Case {
        milliseconds takes;
        bool line_shown;
    };
    for (const Case& c : {Case{milliseconds(400), false}, Case{milliseconds(700), true},
                          Case{milliseconds(5000), true}}) {
        ScriptedDevice dev;
        dev.keep_frames = 1000;
        Console con(dev);
        con.set_width(80);
        con.move_cursor(25, 1);
        con.write_text("last row");
        dev.print_takes = c.takes;
        con.print_screen();
        const auto start = dev.elapsed();
        bool shown = false;
        for (const Display& frame : dev.frames) {
            if (row_text(frame, 25).rfind(ScriptedDevice::progress, 0) != 0) continue;
            shown = true;
            EXPECT_EQ(frame.cell(25, 1).fg, white);
            EXPECT_EQ(frame.cell(25, 1).bg, blue);
        }
        EXPECT_EQ(shown, c.line_shown) << c.takes.count() << " ms";
        // It looked at the job at least every 20 ms, and returned once it had ended.
        EXPECT_GE(start, c.takes);
        EXPECT_LE(start, c.takes + milliseconds(20));
        EXPECT_EQ(row_text(con.display(), 25).substr(0, 8), "last row");  // put back
        EXPECT_EQ(dev.cancels, 0);
        EXPECT_EQ(dev.jobs_ended, 1);
    }
}

// Esc, Ctrl-C and Ctrl-Break cancel the hand-over; the notice then waits for a key as after any
// failed print. Any other key is kept for later.
TEST_F(Printing, EscOrTheBreakKeyCancelsOtherKeysWait) {
    struct Case {
        KeyEvent key;
        int cancels;
    };
    const Case cases[] = {
        {KeyEvent::character(chars::escape, scan::escape), 1},
        {KeyEvent::break_pressed(), 1},
        {KeyEvent::character(chars::ctrl_c, scan::of_letter('c')), 1},
        {KeyEvent::character('x', 0x2D), 0},
    };
    for (const Case& c : cases) {
        ScriptedDevice dev;
        Console con(dev);
        con.set_width(80);
        dev.print_takes = milliseconds(10000);
        dev.at(milliseconds(2000), c.key);
        if (c.cancels) dev.at(milliseconds(3000), KeyEvent::character('k'));
        con.print_screen();
        EXPECT_EQ(dev.cancels, c.cancels);
        EXPECT_EQ(dev.jobs_ended, 1);
        if (c.cancels) {
            EXPECT_EQ(dev.elapsed(), milliseconds(3000));  // the notice waited for its key
            EXPECT_EQ(
                row_text(dev.frames.back(), 25)
                    .rfind(std::string(ScriptedDevice::cancelled_notice) + " - press a key", 0),
                0u);
            EXPECT_EQ(con.poll_key(), "");
        } else {
            EXPECT_GE(dev.elapsed(), milliseconds(10000));
            EXPECT_EQ(con.poll_key(), "x");
        }
    }
}

// A closed terminal or window, or an ending signal, while the copy is handed over ends the
// program at once; the job is dropped (which cancels it) on the way out.
TEST_F(Printing, TheEndOfInputDuringAHandOverEndsTheProgramAtOnce) {
    start_text80();
    device.print_takes = milliseconds(30000);
    device.at(milliseconds(1500), KeyEvent::input_ended());
    EXPECT_EQ(run_until_end([&] { console.print_screen(); }), 0);
    EXPECT_EQ(device.elapsed(), milliseconds(1500));
    EXPECT_EQ(device.jobs_ended, 1);
    EXPECT_EQ(device.restores, 1);
}

}  // namespace
}  // namespace kudocard::testing
