#include <gtest/gtest.h>

#include "flow/main_menu.hpp"
#include "support/screen_checks.hpp"
#include "support/scripted_device.hpp"

namespace kudocard::testing {
namespace {

// The menu as its users see it: the triple frame, the bars and texts, the prompt.
ExpectedScreen expected_menu() {
    ExpectedScreen s;
    s.fill(30, 10, 300, 180, 1)
        .outline(29, 9, 301, 181, 2)
        .outline(31, 11, 299, 179, 2)
        .outline(33, 13, 297, 177, 2);
    s.text(4, 10, std::string(23, ' '))
        .text(5, 10, " Welcome to KUDO-CARDS ")
        .text(6, 7, std::string(29, ' '))
        .text(7, 7, "  Award Certificate Creator  ")
        .text(8, 7, std::string(29, ' '));
    // Two choice columns: a strip of three cells over rows 10-16, letters on 11, 13, 15.
    for (int col : {7, 24})
        for (int row = 10; row <= 16; ++row) s.text(row, col, "   ");
    s.text(11, 7, "(A)").text(11, 11, " Recipient ");
    s.text(13, 7, "(B)").text(13, 11, " Presenter ");
    s.text(15, 7, "(C)").text(15, 11, " Reason    ");
    s.text(11, 24, "(D)").text(11, 28, " Border  ");
    s.text(13, 24, "(E)").text(13, 28, " Preview ");
    s.text(15, 24, "(F)").text(15, 28, " Print  ");
    s.text(18, 11, " (Q)to Quit ").text(21, 7, " Select and Press Enter ");
    s.text(21, 33, "? ");
    return s;
}

// Runs the menu with the given lines typed one second apart; the run ends when the
// script is used up (end of input) or the program ends itself.
struct MenuRun {
    ScriptedDevice device;
    Console console{device};
    CertificateDesign design;
    int status = -1;

    explicit MenuRun(std::initializer_list<std::string_view> lines) {
        device.keep_frames = 64;
        auto when = 1000ms;
        for (auto line : lines) {
            for (unsigned char ch : line) device.at(when, KeyEvent::character(ch));
            device.at(when, KeyEvent::character(chars::enter, scan::enter));
            when += 1000ms;
        }
        status = run_until_end([&] { run_main_menu(console, design); });
    }
};

TEST(MainMenu, FirstPassDrawsTheTablesOnBlue) {
    MenuRun run({});
    ASSERT_FALSE(run.device.frames.empty());
    const Display& menu = run.device.frames.front();
    expected_menu().check(menu);
    EXPECT_EQ(menu.background, 1);
    EXPECT_EQ(menu.palette, 1);
    EXPECT_FALSE(menu.bright);
    ASSERT_TRUE(menu.viewport.has_value());
    EXPECT_EQ(*menu.viewport, (Rect{34, 14, 296, 176}));
    // The entry waits right after "? " with the mark on its cell.
    EXPECT_TRUE(menu.mark.shown);
    EXPECT_EQ(menu.mark.row, 21);
    EXPECT_EQ(menu.mark.column, 35);
}

// Which screen waits for the user after one entry at the menu.
enum class Next { menu, recipient, presenter, reason, border, program_ended };

Next screen_waiting(const Display& d) {
    const std::string row4 = graphics_row_text(d, 4), row5 = graphics_row_text(d, 5);
    if (d.background == 8 && row5.find("who is to be awarded") != std::string::npos)
        return Next::recipient;
    if (d.background == 8 && row5.find("who is awarding") != std::string::npos)
        return Next::presenter;
    if (d.background == 8 && row5.find("presentation of the Award") != std::string::npos)
        return Next::reason;
    if (row5.find("Please select a border") != std::string::npos) return Next::border;
    if (row5.find("Welcome to KUDO-CARDS") != std::string::npos) return Next::menu;
    ADD_FAILURE() << "unknown screen, row 4: " << row4 << " row 5: " << row5;
    return Next::menu;
}

struct DispatchCase {
    std::string_view entry;
    Next next;
};

class MainMenuDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(MainMenuDispatch, EntryChoosesTheScreenThatFollows) {
    const DispatchCase& c = GetParam();
    MenuRun run({c.entry});
    if (c.next == Next::program_ended) {
        EXPECT_EQ(run.status, 0);
        // The farewell is the last picture: inner rectangle blue, the frames kept; then
        // the display is back in the text mode the program started in, cleared.
        ASSERT_FALSE(run.device.frames.empty());
        const Display& last = run.device.frames.back();
        EXPECT_EQ(graphics_row_text(last, 14).substr(16, 8), " GOODBYE");
        EXPECT_EQ(last.pixel(33, 100), 2);
        EXPECT_EQ(last.pixel(100, 100), 0);
        EXPECT_EQ(run.console.display().kind, DisplayKind::text);
        EXPECT_EQ(run.console.display().columns, 80);
        EXPECT_EQ(run.device.restores, 1);
        return;
    }
    // The run ended on end of input while the next screen waited for its entry.
    ASSERT_FALSE(run.device.frames.empty());
    EXPECT_EQ(screen_waiting(run.device.frames.back()), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MainMenuDispatch,
    ::testing::Values(DispatchCase{"a", Next::recipient}, DispatchCase{" b ", Next::presenter},
                      DispatchCase{"C", Next::reason}, DispatchCase{"d", Next::border},
                      DispatchCase{"AB", Next::menu}, DispatchCase{"QUIT", Next::menu},
                      DispatchCase{"7", Next::menu}, DispatchCase{"", Next::menu},
                      DispatchCase{"q", Next::program_ended},
                      DispatchCase{"Q", Next::program_ended}));

TEST(MainMenu, AnEntryThatMatchesNothingRedrawsTheSameMenu) {
    MenuRun run({"xyz"});
    ASSERT_GE(run.device.frames.size(), 2u);
    // The last wait is the second pass's prompt: the menu again, the echo covered by the fill.
    expected_menu().check(run.device.frames.back());
}

TEST(MainMenu, PreviewAndPrintComeBackToTheMenuOnAClearedScreen) {
    for (std::string_view choice : {"e", "f"}) {
        SCOPED_TRACE(choice);
        MenuRun run({choice, "x"});  // "x" ends the preview's key wait, or is a menu entry
        ASSERT_FALSE(run.device.frames.empty());
        expected_menu().check(run.device.frames.back());
        EXPECT_EQ(run.device.printed.size(), choice == "f" ? 1u : 0u);
    }
}

// A choice that reads F gets the printer ready before its Enter; no other choice does.
TEST(MainMenu, TypingFReadiesThePrinterBeforeThePrint) {
    const struct {
        std::string_view entry;
        bool readies;
    } cases[] = {{"f", true},  {" F ", true}, {"\"f\"", true},
                 {"e", false}, {"ff", true},  {"a", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        MenuRun run({c.entry});
        EXPECT_EQ(run.device.prepares > 0, c.readies);
        if (c.readies) {
            EXPECT_EQ(run.device.copies_before_prepare, 0u);
        }
    }
}

}  // namespace
}  // namespace kudocard::testing
