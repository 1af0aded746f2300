/*
 * Runs the three entry panels on a scripted device and checks what they draw, what they store and
 * how they leave the screen. The panels share one set of tests, and panel_cases holds what differs
 * between them. The fixture queues the keys first and then calls the panel, which reads them from
 * the script. Afterwards the first recorded frame shows the panel before typing, the design shows
 * the entry, and the console's display shows the final screen.
 */
#include <gtest/gtest.h>

#include <functional>

#include "design/entry_panels.hpp"
#include "support/screen_checks.hpp"
#include "support/scripted_device.hpp"

namespace kudocard::testing {
namespace {

using Panel = void (*)(Console&, CertificateDesign&);

// The member pointer names the one entry the panel may change, which lets a single test body serve
// all three panels.
struct PanelCase {
    const char* name;
    Panel panel;
    std::string_view line_4;
    std::string_view line_5;
    // Also decides the ending: the panel with examples leaves an empty screen, the others stay
    // visible.
    bool examples;
    std::string CertificateDesign::*field;
};

const PanelCase panel_cases[] = {
    {"recipient", enter_recipient, " Type in the name of person  ", "  who is to be awarded the   ",
     false, &CertificateDesign::recipient},
    {"presenter", enter_presenter, " Type in the name of person  ", "       who is awarding       ",
     false, &CertificateDesign::presenter},
    {"reason", enter_reason, " Type in the reason for the  ", "  presentation of the Award  ", true,
     &CertificateDesign::reason},
};

// The instruction lines are 29 columns wide and the typing bar 28, from column 8 to 35. The
// outline in colour 2 lies one pixel outside the filled box.
ExpectedScreen expected_panel(const PanelCase& c) {
    ExpectedScreen s;
    s.fill(40, 60, 294, 120, 1).outline(39, 59, 295, 121, 2);
    s.outline(35, 13, 299, 125, 1).outline(37, 15, 297, 123, 1);
    s.text(3, 8, std::string(29, ' ')).text(4, 8, c.line_4).text(5, 8, c.line_5);
    s.text(6, 8, " Certificate and then press  ").text(7, 8, "        >> ENTER <<          ");
    for (int row : {11, 12, 13}) s.text(row, 8, std::string(28, ' '));
    if (c.examples) {
        s.text(17, 10, "        EXAMPLES            ").text(18, 8, std::string(28, ' '));
        s.text(19, 11, " WORLDS GREATEST KID        ").text(20, 11, " SMARTEST KID IN CLASS      ");
        s.text(21, 11, " WORLDS BEST SPELLER        ").text(22, 11, " MATHEMATICS WHIZ           ");
        s.text(23, 11, " MOST TARDY OF YEAR         ");
    }
    // Comes after the blank rows because it lies over the first two columns of row 12.
    s.text(12, 8, "? ");
    return s;
}

class EntryPanel : public ::testing::TestWithParam<PanelCase> {
protected:
    // Declared before the console, which is built on it; members are initialised in this order.
    ScriptedDevice device;
    Console console{device};
    // Filled in beforehand, so that an entry stored in the wrong field, or an old one left
    // standing, is noticed.
    CertificateDesign design{"old recipient", "old presenter", "old reason", "##"};

    // Opens the panel from a menu-like screen and types the line (then Enter) after a second.
    void run_panel(std::string_view typed) {
        console.set_mode(ScreenMode::graphics320);
        console.set_graphics_colours(1, 1);
        // Taken as unsigned char so that code page bytes above 0x7F, such as 0x82, do not turn
        // negative.
        for (unsigned char ch : typed) device.at(1000ms, KeyEvent::character(ch));
        device.at(1000ms, KeyEvent::character(chars::enter, scan::enter));
        GetParam().panel(console, design);
    }
};

TEST_P(EntryPanel, DrawsItsScreenInDarkGreyAndBrightColours) {
    run_panel("x");
    ASSERT_FALSE(device.frames.empty());
    // The first frame comes before any typing, so the x must not be in it.
    const Display& panel = device.frames.front();
    expected_panel(GetParam()).check(panel);
    EXPECT_EQ(panel.background, 8);
    EXPECT_TRUE(panel.bright);
    EXPECT_EQ(panel.mark.row, 12);
    // The prompt takes columns 8 and 9, so typing starts at column 10.
    EXPECT_EQ(panel.mark.column, 10);
}

TEST_P(EntryPanel, StoresTheEntryAsTypedInItsOwnFieldOnly) {
    const std::string typed = "  Jos\x82 van der Berg  ";  // é in the PC character set
    run_panel(typed);
    CertificateDesign expected{"old recipient", "old presenter", "old reason", "##"};
    expected.*GetParam().field = "Jos\x82 van der Berg";  // leading and trailing blanks dropped
    EXPECT_EQ(design.recipient, expected.recipient);
    EXPECT_EQ(design.presenter, expected.presenter);
    EXPECT_EQ(design.reason, expected.reason);
    EXPECT_EQ(design.border_pattern, "##");
}

// An empty entry replaces the old text; it does not mean keeping it.
TEST_P(EntryPanel, EnterAloneErasesTheField) {
    run_panel("");
    EXPECT_EQ(design.*GetParam().field, "");
}

TEST_P(EntryPanel, ReturnsInTheMenusColours) {
    run_panel("smallest letters kept");
    EXPECT_EQ(design.*GetParam().field, "smallest letters kept");
    const Display& d = console.display();
    ASSERT_EQ(d.kind, DisplayKind::graphics320);
    EXPECT_EQ(d.background, 1);
    EXPECT_EQ(d.palette, 1);
    EXPECT_FALSE(d.bright);
    if (GetParam().examples) {
        // The reset pair: an empty screen, no viewport.
        EXPECT_FALSE(d.viewport.has_value());
        // ASSERT ends the test at the first wrong pixel instead of reporting thousands.
        for (std::uint8_t p : d.pixels) ASSERT_EQ(p, 0);
    } else {
        // The panel stays, row 13 of the bar painted over again, the cursor below it.
        ASSERT_TRUE(d.viewport.has_value());
        // One pixel inside the inner frame, which runs from (37, 15) to (297, 123).
        EXPECT_EQ(*d.viewport, (Rect{38, 16, 296, 122}));
        // Column 8 is index 7. The prompt and the entry take 23 characters, and five blanks fill
        // the bar's 28.
        EXPECT_EQ(graphics_row_text(d, 12).substr(7, 28), "? smallest letters kept     ");
        EXPECT_EQ(graphics_row_text(d, 13).substr(7, 28), std::string(28, ' '));
        EXPECT_EQ(d.cursor_row, 14);
        EXPECT_EQ(d.cursor_column, 1);
    }
}

TEST_P(EntryPanel, ALongEntryRunsOverTheBoxAndIsStoredWhole) {
    // From column 10 the bar has room for 26 characters, so 40 run past its end and past the edge
    // of the 40-column screen.
    const std::string typed(40, 'w');
    run_panel(typed);
    EXPECT_EQ(design.*GetParam().field, typed);
}

INSTANTIATE_TEST_SUITE_P(Panels, EntryPanel, ::testing::ValuesIn(panel_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kudocard::testing
