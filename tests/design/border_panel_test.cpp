/*
 * Runs the border selection panel on a scripted device and checks what it draws and which pattern
 * an entry leaves in the design. Each run does everything while BorderRun is constructed, so the
 * tests only inspect the finished frames, design, status and display. One test compares the first
 * frame with the expected panel; the parameterised one feeds in entries and checks either the
 * stored pattern or the end of the program.
 */
#include <gtest/gtest.h>

#include "design/border_panel.hpp"
#include "support/screen_checks.hpp"
#include "support/scripted_device.hpp"

namespace kudocard::testing {
namespace {

struct BorderRun {
    ScriptedDevice device;
    // Must stay below device, which it is constructed from: members are built in the order they
    // are declared.
    Console console{device};
    CertificateDesign design{"r", "p", "why", "old"};
    // Remains -1 when select_border returns normally; an ended program gives 0.
    int status = -1;

    explicit BorderRun(std::string_view typed) {
        console.set_mode(ScreenMode::graphics320);
        console.set_graphics_colours(1, 1);
        // Unsigned, so that accented codes such as 0x82 do not turn negative.
        for (unsigned char ch : typed) device.at(1000ms, KeyEvent::character(ch));
        device.at(1000ms, KeyEvent::character(chars::enter, scan::enter));
        status = run_until_end([&] { select_border(console, design); });
    }
};

TEST(BorderPanel, DrawsTheFrameHeadingAndSixButtons) {
    BorderRun run("a");
    ASSERT_FALSE(run.device.frames.empty());
    ExpectedScreen s;
    s.fill(30, 10, 300, 180, 1)
        .outline(29, 9, 301, 181, 2)
        .outline(31, 11, 299, 179, 2)
        .outline(33, 13, 297, 177, 2);
    s.text(4, 7, std::string(28, ' ')).text(5, 7, "   Please select a border   ");
    s.text(6, 7, std::string(28, ' ')).text(7, 7, " design & press >> ENTER << ");
    s.text(8, 7, std::string(28, ' '));
    const struct {
        int top, col;
        const char* middle;
    } buttons[] = {{10, 7, "(A) @@ "},  {14, 7, "(B) ## "},  {18, 7, "(C) $$ "},
                   {10, 27, "(D) %% "}, {14, 27, "(E) && "}, {18, 27, "(F) ** "}};
    for (const auto& b : buttons)
        s.text(b.top, b.col, "       ")
            .text(b.top + 1, b.col, b.middle)
            .text(b.top + 2, b.col, "       ");
    s.text(21, 20, "? ");
    // The first frame is used because it precedes the typed letter: the prompt is still empty.
    s.check(run.device.frames.front());
    EXPECT_EQ(run.device.frames.front().background, 1);
}

struct EntryCase {
    std::string_view typed;
    std::string_view pattern;  // empty view with ends = true: the program ends
    bool ends = false;
};

class BorderEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(BorderEntry, BecomesThePattern) {
    const EntryCase& c = GetParam();
    BorderRun run(c.typed);
    if (c.ends) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console.display().kind, DisplayKind::text);
        return;
    }
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.design.border_pattern, c.pattern);
    // Only the pattern is written.
    EXPECT_EQ(run.design.recipient, "r");
    EXPECT_EQ(run.design.presenter, "p");
    EXPECT_EQ(run.design.reason, "why");
    // Returns with the panel still up, in the menu's colours, cursor below the entry.
    EXPECT_EQ(run.console.display().background, 1);
    EXPECT_EQ(run.console.display().cursor_row, 22);
}

// A single letter from A to F, in either case, picks that button's pattern. Other text becomes the
// pattern itself in capitals, and Enter alone replaces the old pattern with an empty one. Q ends
// the program even with spaces around it.
INSTANTIATE_TEST_SUITE_P(
    Entries, BorderEntry,
    ::testing::Values(EntryCase{"a", "@@"}, EntryCase{"b", "##"}, EntryCase{"B", "##"},
                      EntryCase{"c", "$$"}, EntryCase{"d", "%%"}, EntryCase{"E", "&&"},
                      EntryCase{"F", "**"}, EntryCase{"f", "**"}, EntryCase{"", ""},
                      EntryCase{"ab", "AB"}, EntryCase{"x y", "X Y"}, EntryCase{"@@", "@@"},
                      EntryCase{"a1", "A1"}, EntryCase{"  q  ", "", true}, EntryCase{"q", "", true},
                      EntryCase{"Q", "", true}, EntryCase{"\x82t\x82", "\x82T\x82"}));

}  // namespace
}  // namespace kudocard::testing
