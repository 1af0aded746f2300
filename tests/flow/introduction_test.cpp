/*
 * Plays scripted keys to the introduction screen and checks what it leaves on show and when its
 * wait ends. Each test queues its events on a ScriptedDevice first, because show_introduction
 * returns only after a key has ended the wait. The last captured frame then gives the picture,
 * device.elapsed() tells which event ended the wait, and an empty poll_key shows that the key was
 * not left for the next screen.
 */
#include <gtest/gtest.h>

#include "flow/introduction.hpp"
#include "support/scripted_device.hpp"

namespace kudocard::testing {
namespace {

// Lines 2 and 10-24 as the screen must show them, on rows 1 and 9-23 after the scroll.
const std::pair<int, std::string_view> fixed_rows[] = {
    {1, "      Welcome to KUDOCARD, a utility for creating award certificates for"},
    {9, "    The program should print on any IBM (tm) or Epson(tm) compatible printer"},
    {10, "  and uses only ASCII text characters. No graphics required. Your computer"},
    {11, "  must have a CGA or compatible video card to run the program."},
    {12, ""},
    {13, "    The program is very easy to use and this screen is all the documentation"},
    {14, "  you should need. When you leave this screen you will see a menu with seven"},
    {15, "  possible choices on it. A through F and Q to quit the program. Just start "},
    {16, "  with A and experiment with your printer OFF. In just a few minutes you will"},
    {17, "  be an expert at using KUDOCARD. When you are ready to print just put your "},
    {18, "  printer on line and select option F on the menu and sit back while printing"},
    {19, "  takes place. When the printing is completed you will be returned to the main"},
    {20, "  menu. You may either select F to repeat printing the same certificate again"},
    {21, "  or use the other options on the menu to design another one. Enjoy. :-)"},
    {22, ""},
    {23, "                 Press any key to start KUDOCARD...................."},
    {24, ""},
    {25, ""},
};

// Rows are compared over their full 80 columns, so stray characters to the right of a text fail
// too; an empty text stands for a wholly blank row.
std::string padded(std::string_view s) {
    std::string r(s);
    r.resize(80, ' ');
    return r;
}

TEST(Introduction, StandsScrolledOnceInCyanUntilAKey) {
    ScriptedDevice device;
    Console console(device);
    device.at(5000ms, KeyEvent::extended(scan::f1));  // a two-character key ends it too
    show_introduction(console);

    ASSERT_FALSE(device.frames.empty());
    const Display& shown = device.frames.back();
    ASSERT_EQ(shown.kind, DisplayKind::text);
    ASSERT_EQ(shown.columns, 80);
    // These rows, the own rows and the blank rows 4 and 8 together cover all 25 rows of the
    // screen.
    for (const auto& [row, text] : fixed_rows) EXPECT_EQ(row_text(shown, row), padded(text)) << row;
    // The lines whose wording is the program's own: at their rows, with their leading blanks.
    const std::pair<int, std::size_t> own_rows[] = {{2, 4}, {3, 4}, {5, 4}, {6, 2}, {7, 31}};
    // The lead is an offset from 0 while screen columns count from 1: a lead of 31 puts the first
    // letter of row 7 in column 32.
    for (const auto& [row, lead] : own_rows) {
        const std::string text = row_text(shown, row);
        EXPECT_EQ(text.find_first_not_of(' '), lead) << "row " << row;
        EXPECT_EQ(text.back(), ' ') << "row " << row << " must be shorter than 80";
    }
    EXPECT_EQ(row_text(shown, 4), std::string(80, ' '));
    EXPECT_EQ(row_text(shown, 8), std::string(80, ' '));
    // Six blanks lead row 1, so column 7 holds the W of "Welcome" and the colour is read from a
    // visible letter.
    EXPECT_EQ(shown.cell(1, 7).fg, 3);
    EXPECT_EQ(shown.cursor_row, 24);
    EXPECT_EQ(shown.cursor_column, 1);
    // The key that ended the wait is used up.
    EXPECT_EQ(console.poll_key(), "");
    EXPECT_GE(device.elapsed(), 5000ms);
}

// A key queued before the screen is drawn must count; emptying the input first would lose it and
// leave the wait without a key.
TEST(Introduction, AKeyTypedAheadEndsTheWaitAtOnce) {
    ScriptedDevice device;
    Console console(device);
    device.type("x");
    show_introduction(console);
    EXPECT_LT(device.elapsed(), 100ms);
    EXPECT_EQ(console.poll_key(), "");
}

TEST(Introduction, AModifierAloneIsNoKey) {
    ScriptedDevice device;
    Console console(device);
    device.at(1000ms, KeyEvent::modifier_alone());
    device.at(2000ms, KeyEvent::character('y'));
    show_introduction(console);
    // Ending on the modifier would give about 1000 ms, so this bound shows that the wait went on
    // to the letter.
    EXPECT_GE(device.elapsed(), 2000ms);
}

}  // namespace
}  // namespace kudocard::testing
