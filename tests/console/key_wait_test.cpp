// The key waits: poll_key and the pause, on a virtual clock.
#include <chrono>
#include <string>

#include "console_fixture.hpp"

namespace kudocard::testing {
namespace {

using std::chrono::milliseconds;

// The PC clock's tick: 65536 / 1193182 s.
milliseconds ticks(int n) {
    // The cast drops the fraction: 55 ticks are 3.0209 s and give 3020 ms, so callers compare with
    // a tolerance of 1 ms.
    return std::chrono::duration_cast<milliseconds>(
        std::chrono::duration<double>(n * 65536.0 / 1193182.0));
}

using PollKey = ConsoleTest;

TEST_F(PollKey, OneCharacterOrCodeZeroAndTheScanCode) {
    struct Case {
        KeyEvent key;
        std::string text;
    };
    // An extended key reads as two characters, zero and its scan code. Those strings are built
    // from character lists because a literal would end at the zero.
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

TEST_F(PollKey, CtrlCIsAKeyCtrlBreakAndModifiersAreNone) {
    const KeyEvent ctrl_c = KeyEvent::character(chars::ctrl_c, scan::of_letter('c'));
    // Typed ahead, the break and the modifier are skipped within the poll that returns z. Arriving
    // during a wait, as the next two do, each ends its poll with an empty string.
    device.key(KeyEvent::break_pressed()).key(KeyEvent::modifier_alone()).type("z");
    device.at(milliseconds(100), KeyEvent::modifier_alone());
    device.at(milliseconds(200), KeyEvent::break_pressed());
    device.at(milliseconds(300), ctrl_c);
    EXPECT_EQ(console.poll_key(), "z");  // the break and the modifier typed ahead: dropped
    EXPECT_EQ(console.poll_key(), "");   // Shift alone
    EXPECT_EQ(console.poll_key(), "");   // Ctrl-Break
    EXPECT_EQ(console.poll_key(), "\x03");
    // Each poll returned at its own event, the last at 300 ms.
    EXPECT_EQ(device.elapsed(), milliseconds(300));
}

// The program polls in loops that wait for any key: with nothing typed the poll waits for
// the next event, however far off, rather than waking the program at intervals.
TEST_F(PollKey, WithNothingTypedItWaitsForTheNextEvent) {
    start_text80();
    console.write_line("Press any key");
    device.at(milliseconds(90000), KeyEvent::character('k'));
    // Longer than the 90 s before the key comes.
    device.give_up_after = std::chrono::minutes(5);
    EXPECT_EQ(console.poll_key(), "k");
    EXPECT_EQ(device.elapsed(), milliseconds(90000));
    // A poll that woke at intervals would count many more waits over 90 s.
    EXPECT_LE(device.waits, 2);
    ASSERT_EQ(device.presents, 1);  // shown before the wait
    EXPECT_EQ(row_text(device.frames.back(), 1).substr(0, 13), "Press any key");
}

TEST_F(PollKey, AKeyWaitEndsTheProgramWhenInputEnds) {
    // Starting in graphics makes the text display below proof that the screen was put back.
    start_graphics();
    const int status = run_until_end([&] {
        // An empty result keeps this loop going, so the end of input has to leave from inside
        // poll_key.
        while (console.poll_key().empty()) {
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(device.restores, 1);
    EXPECT_EQ(shown().kind, DisplayKind::text);
}

using Pause = ConsoleTest;

// The ticks are 18.2 a second, rounded to the nearest: 3 s is 54.6, so 55; 1 s is 18.2, so 18.
// Zero and negative seconds do not wait.
TEST_F(Pause, LastsEighteenTicksASecondPlusAFifth) {
    struct Case {
        int seconds, ticks;
    };
    for (const Case c : {Case{3, 55}, Case{1, 18}, Case{5, 91}, Case{0, 0}, Case{-2, 0}}) {
        SCOPED_TRACE(c.seconds);
        // A new device for each case, so its elapsed time is that of one pause.
        ScriptedDevice dev;
        Console con{dev};
        con.pause(c.seconds);
        EXPECT_NEAR(dev.elapsed().count(), ticks(c.ticks).count(), 1);
    }
}

// The full pause would last about 3020 ms, so 700 ms shows that the key cut it short.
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

// Only an event that arrives during the pause ends it; keys already waiting stay queued, in order.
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
    // Stops the test here if nothing was presented, since the next line reads the last frame.
    ASSERT_EQ(device.presents, 1);
    EXPECT_EQ(row_text(device.frames.back(), 1).substr(0, 4), "page");
}

}  // namespace
}  // namespace kudocard::testing
