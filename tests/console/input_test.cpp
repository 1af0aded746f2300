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
    // The cast drops the fraction of a millisecond: 55 ticks are 3020.9 ms and come out as 3020.
    // Comparisons with this value therefore allow a difference of 1 ms.
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::duration<double>(n * 65536.0 / 1193182.0));
}

using PollKey = ConsoleTest;

// A key that has a character reads as that one character. An extended key reads as two: a zero
// byte, then its scan code.
TEST_F(PollKey, OneCharacterOrCodeZeroAndTheScanCode) {
    struct Case {
        KeyEvent key;
        std::string text;
    };
    // The extended cases build their strings from a character list, because a literal starting
    // with a zero byte would be cut off there and compare as empty.
    const Case cases[] = {
        {KeyEvent::character('a', 0x1E), "a"},
        {KeyEvent::character(chars::enter, scan::enter), "\r"},
        {KeyEvent::character(chars::escape, scan::escape), "\x1b"},
        {KeyEvent::extended(scan::up), std::string{'\0', '\x48'}},
        {KeyEvent::extended(scan::f1), std::string{'\0', '\x3B'}},
        {KeyEvent::extended(scan::of_letter('x')), std::string{'\0', '\x2D'}},
    };
    // The whole list is typed before the first poll, so the second loop also checks that keys come
    // out in the order they went in.
    for (const Case& c : cases) device.key(c.key);
    for (const Case& c : cases) EXPECT_EQ(console.poll_key(), c.text);
    EXPECT_EQ(console.poll_key(), "");
}

// A break or a lone modifier gives no text, but how it shows depends on when it comes. Ahead of a
// waiting key it is skipped within the same poll; when a poll is already waiting, it ends that
// wait with an empty string. Ctrl-C is an ordinary character here, code 3.
TEST_F(PollKey, CtrlCIsAKeyCtrlBreakAndModifiersAreNone) {
    const KeyEvent ctrl_c = KeyEvent::character(chars::ctrl_c, scan::of_letter('c'));
    device.key(KeyEvent::break_pressed()).key(KeyEvent::modifier_alone()).type("z");
    device.at(milliseconds(100), KeyEvent::modifier_alone());
    device.at(milliseconds(200), KeyEvent::break_pressed());
    device.at(milliseconds(300), ctrl_c);
    EXPECT_EQ(console.poll_key(), "z");  // the break and the modifier typed ahead: dropped
    EXPECT_EQ(console.poll_key(), "");   // Shift alone
    EXPECT_EQ(console.poll_key(), "");   // Ctrl-Break
    EXPECT_EQ(console.poll_key(), "\x03");
    // The last three polls each consumed one event, at 100, 200 and 300 ms, so the clock stands at
    // the last one.
    EXPECT_EQ(device.elapsed(), milliseconds(300));
}

// The program polls in loops that wait for any key: with nothing typed the poll waits for
// the next event, however far off, rather than waking the program at intervals.
TEST_F(PollKey, WithNothingTypedItWaitsForTheNextEvent) {
    start_text80();
    console.write_line("Press any key");
    device.at(milliseconds(90000), KeyEvent::character('k'));
    // The five minutes leave room for the key at 90 seconds.
    device.give_up_after = std::chrono::minutes(5);
    EXPECT_EQ(console.poll_key(), "k");
    EXPECT_EQ(device.elapsed(), milliseconds(90000));
    // A poll that woke at intervals would need far more waits than two to cover 90 seconds.
    EXPECT_LE(device.waits, 2);
    ASSERT_EQ(device.presents, 1);  // shown before the wait
    EXPECT_EQ(row_text(device.frames.back(), 1).substr(0, 13), "Press any key");
}

TEST_F(PollKey, AKeyWaitEndsTheProgramWhenInputEnds) {
    start_graphics();
    // No key is scripted, so the loop cannot finish by itself. The program has to end from inside
    // poll_key, and run_until_end hands back the exit status.
    const int status = run_until_end([&] {
        while (console.poll_key().empty()) {
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(device.restores, 1);
    EXPECT_EQ(shown().kind, DisplayKind::text);
}

using Pause = ConsoleTest;

// The length in ticks is 18.2 times the seconds, to the nearest whole tick: 3 gives 54.6, so 55; 1
// gives 18.2, so 18; 5 gives exactly 91. Zero and negative seconds do not wait at all.
TEST_F(Pause, LastsEighteenTicksASecondPlusAFifth) {
    struct Case {
        int seconds, ticks;
    };
    for (const Case c : {Case{3, 55}, Case{1, 18}, Case{5, 91}, Case{0, 0}, Case{-2, 0}}) {
        SCOPED_TRACE(c.seconds);
        // A new device for each case starts the clock at zero, so elapsed() is the length of this
        // pause alone.
        ScriptedDevice dev;
        Console con{dev};
        con.pause(c.seconds);
        EXPECT_NEAR(dev.elapsed().count(), ticks(c.ticks).count(), 1);
    }
}

// The pause only notices the key and does not take it: it stops at 700 ms instead of about 3020,
// and the next poll still gets the x.
TEST_F(Pause, AKeyGoingDownEndsItAtOnceAndStaysBuffered) {
    device.at(milliseconds(700), KeyEvent::character('x'));
    console.pause(3);
    EXPECT_EQ(device.elapsed(), milliseconds(700));
    EXPECT_EQ(console.poll_key(), "x");
}

// A modifier alone ends the pause like any key, but has no text to leave behind for the poll.
TEST_F(Pause, ShiftAloneEndsItAndLeavesNothing) {
    device.at(milliseconds(400), KeyEvent::modifier_alone());
    console.pause(3);
    EXPECT_EQ(device.elapsed(), milliseconds(400));
    EXPECT_EQ(console.poll_key(), "");
}

// Only an event that arrives during the pause cuts it short. Keys already waiting are left alone,
// so the full 55 ticks pass and both letters can still be read in order.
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
    // One present in all, with the text already in it: the page is up while the pause runs and is
    // not shown again afterwards.
    ASSERT_EQ(device.presents, 1);
    EXPECT_EQ(row_text(device.frames.back(), 1).substr(0, 4), "page");
}

using Printing = ConsoleTest;

TEST_F(Printing, TheWholeTextScreenTopRowFirst) {
    start_text80();
    console.write_text("top");
    // Four characters from column 77 end exactly in column 80, the last cell of the screen.
    // Filling it must not scroll, or the top row would be gone from the copy.
    console.move_cursor(25, 77);
    console.write_text("end!");
    console.print_screen();
    ASSERT_EQ(device.printed.size(), 1u);
    const ScreenCopy& copy = device.printed[0];
    // Rows of the copy are padded with spaces to all 80 columns, and count from 0 where the screen
    // counts from 1, so copy[24] is row 25.
    EXPECT_EQ(copy[0], "top" + std::string(77, ' '));
    EXPECT_EQ(copy[24], std::string(76, ' ') + "end!");
    EXPECT_EQ(row(1).substr(0, 3), "top");  // the screen does not change
}

// The notice borrows row 25: the row's text and the cursor position must both be back when
// print_screen returns, and the key that dismisses the notice must not reach the program.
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
    // Searching backwards from position 0 can only match at the start of the row, so this is a
    // test for a prefix; more text may follow the reason.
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
    // 400 ms ends before the half-second mark and must show nothing; 700 ms and 5 seconds pass it
    // and must show the line.
    for (const Case& c : {Case{milliseconds(400), false}, Case{milliseconds(700), true},
                          Case{milliseconds(5000), true}}) {
        ScriptedDevice dev;
        // The progress line can be in any frame and is gone again at the end, so many frames are
        // kept for the loop below to search.
        dev.keep_frames = 1000;
        Console con(dev);
        con.set_width(80);
        con.move_cursor(25, 1);
        con.write_text("last row");
        dev.print_takes = c.takes;
        con.print_screen();
        // Read after print_screen has returned on a clock that began at zero, so despite its name
        // this is the time the whole hand-over took.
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
        // Ten seconds, so that the key at two seconds arrives in the middle of the hand-over.
        dev.print_takes = milliseconds(10000);
        dev.at(milliseconds(2000), c.key);
        // Only a cancelled copy puts up a notice, so only then is a second key needed to dismiss
        // it.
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
            // Neither the cancelling key nor the k that dismissed the notice is left for the
            // program.
            EXPECT_EQ(con.poll_key(), "");
        } else {
            // The x does not shorten the hand-over, which runs its full ten seconds, and it is
            // still there to be polled.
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
    // The program ends at the moment input ends, not when the 30-second job would have finished.
    EXPECT_EQ(device.elapsed(), milliseconds(1500));
    EXPECT_EQ(device.jobs_ended, 1);
    EXPECT_EQ(device.restores, 1);
}

using ProgramEnding = ConsoleTest;

// Ending from graphics first shows the last picture for at least half a second, then switches to
// an empty 80-column text screen.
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
    // The pixel is the viewport's corner and has its fill colour 1, so the last frame shown is the
    // picture and not the cleared screen.
    EXPECT_EQ(device.frames.back().pixel(10, 10), 1);
    EXPECT_GE(device.elapsed(), milliseconds(500));
}

// Here the user has already seen the picture while typing, so ending adds neither a frame nor a
// delay: the clock stays at 200 ms, when Enter was pressed.
TEST_F(ProgramEnding, AfterAKeyWaitItEndsAtOnce) {
    start_graphics();
    device.at(milliseconds(100), KeyEvent::character('q'))
        .at(milliseconds(200), KeyEvent::character('\r'));
    console.read_field("", true);
    const int presents = device.presents;
    EXPECT_EQ(run_until_end([&] { console.end_program(); }), 0);
    EXPECT_EQ(device.presents, presents);
    EXPECT_EQ(device.elapsed(), milliseconds(200));
}

// No Enter follows the text, so the field is still open when input runs out. The program ends with
// status 0 and a restored screen instead of returning half an entry.
TEST_F(ProgramEnding, EndOfInputWhileReadingAFieldEndsCleanly) {
    start_graphics();
    device.type("half typed");
    EXPECT_EQ(run_until_end([&] { console.read_field("", false); }), 0);
    EXPECT_EQ(device.restores, 1);
    EXPECT_EQ(shown().kind, DisplayKind::text);
}

TEST(ProgramEnd, BreakWhileReadingAFieldReportsAndEnds) {
    const KeyEvent ctrl_break = KeyEvent::break_pressed();
    const KeyEvent ctrl_c = KeyEvent::character(chars::ctrl_c, scan::of_letter('c'));
    struct Case {
        const char* name;
        KeyEvent key;
        milliseconds when;  // after "abc", typed at once
        const char* shown;
    };
    // At 100 ms the letters have already been echoed, so the report follows them. At 0 ms they are
    // still in the buffer and are discarded, which leaves three blanks at the end of the twelve
    // columns compared.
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
        // The keys after the break are thrown away as well: if one of them answered the closing
        // prompt, the program would end before the space at 3000 ms.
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

// A bad argument ends the program with a report on the screen and status 0, like a break. The
// cases sit just past the limits of the 40-column, 320 by 200 screen, or give a viewport no width
// or no height.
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
             // These coordinates are valid in graphics; the call fails because the screen has been
             // switched to text first.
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
        // The rows are joined before searching because the message can be longer than a row: with
        // set_graphics_colours it needs 49 characters up to the place, on a screen 40 wide.
        std::string screen;
        for (int r = 1; r <= screen_rows; ++r)
            screen += report.is_text_grid() ? row_text(report, r) : graphics_row_text(report, r);
        EXPECT_NE(screen.find(std::string("Illegal function call in ") + c.operation + " at "),
                  std::string::npos)
            << screen;
        // The place reported is that of the caller, so it names this file, where the lambdas make
        // their calls.
        EXPECT_NE(screen.find("input_test.cpp:"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Hit any key to return to system"), std::string::npos);
        EXPECT_EQ(dev.restores, 1);
    }
}

TEST(ToUpper, OnlyLettersAToZ) {
    EXPECT_EQ(Console::to_upper("abc xyz"), "ABC XYZ");
    // These characters sit directly beside the two letter ranges: @ before A, [ after Z, the
    // backquote before a and { after z. A range off by one would change them.
    EXPECT_EQ(Console::to_upper("@[`{Q1"), "@[`{Q1");
    EXPECT_EQ(Console::to_upper("\x82\xA4"), "\x82\xA4");  // accented letters stay
    EXPECT_EQ(Console::to_upper(""), "");
}

}  // namespace
}  // namespace kudocard::testing
