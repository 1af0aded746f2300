// The entry panels in the terminal against the window's picture of the same screen, cell by
// cell: where the window shows lines, the terminal shows box-drawing characters whose arms go
// where those lines go, in the lines' colour on the colour beside them.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>

#include "console/console.hpp"
#include "console/font.hpp"
#include "design/certificate_design.hpp"
#include "design/entry_panels.hpp"
#include "picture/terminal_picture.hpp"
#include "picture/window_picture.hpp"
#include "support/scripted_device.hpp"

namespace kudocard {
namespace {

using namespace std::chrono_literals;

// Which sides a box-drawing character's lines leave by, and whether they are double.
struct Arms {
    bool up, down, left, right, double_vertical, double_horizontal;
    bool operator==(const Arms&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Arms& a) {
    return out << (a.up ? "up " : "") << (a.down ? "down " : "") << (a.left ? "left " : "")
               << (a.right ? "right " : "") << (a.double_vertical ? "double-vertical " : "")
               << (a.double_horizontal ? "double-horizontal" : "");
}

const std::map<char32_t, Arms> box_arms = {
    // character, {up, down, left, right, double vertical, double horizontal}
    {U'│', {1, 1, 0, 0, 0, 0}}, {U'║', {1, 1, 0, 0, 1, 0}}, {U'─', {0, 0, 1, 1, 0, 0}},
    {U'═', {0, 0, 1, 1, 0, 1}}, {U'┌', {0, 1, 0, 1, 0, 0}}, {U'╔', {0, 1, 0, 1, 1, 1}},
    {U'┐', {0, 1, 1, 0, 0, 0}}, {U'╗', {0, 1, 1, 0, 1, 1}}, {U'└', {1, 0, 0, 1, 0, 0}},
    {U'╚', {1, 0, 0, 1, 1, 1}}, {U'┘', {1, 0, 1, 0, 0, 0}}, {U'╝', {1, 0, 1, 0, 1, 1}},
    {U'╤', {0, 1, 1, 1, 0, 1}}, {U'╧', {1, 0, 1, 1, 0, 1}}, {U'┬', {0, 1, 1, 1, 0, 0}},
    {U'┴', {1, 0, 1, 1, 0, 0}}, {U'╦', {0, 1, 1, 1, 1, 1}}, {U'╩', {1, 0, 1, 1, 1, 1}},
};

// The window's picture, read by PC colour; -1 off the screen.
struct WindowPixels {
    Picture picture;
    int at(int x, int y) const {
        if (x < 0 || x >= picture.width || y < 0 || y >= picture.height) return -1;
        return picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
    }
};

// The sides by which lines of a colour leave the half-cell at (x0, y0) of the window's
// picture: runs of that colour along each edge that go on across it.
Arms arms_in_window(const WindowPixels& w, int x0, int y0, int colour) {
    auto runs = [](int count, auto crosses) {
        int n = 0;
        for (int i = 0; i < count; ++i)
            if (crosses(i) && (i == 0 || !crosses(i - 1))) ++n;
        return n;
    };
    const int up = runs(
        4, [&](int x) { return w.at(x0 + x, y0) == colour && w.at(x0 + x, y0 - 1) == colour; });
    const int down = runs(
        4, [&](int x) { return w.at(x0 + x, y0 + 7) == colour && w.at(x0 + x, y0 + 8) == colour; });
    const int left = runs(
        8, [&](int y) { return w.at(x0, y0 + y) == colour && w.at(x0 - 1, y0 + y) == colour; });
    const int right = runs(
        8, [&](int y) { return w.at(x0 + 3, y0 + y) == colour && w.at(x0 + 4, y0 + y) == colour; });
    return {
        up > 0, down > 0, left > 0, right > 0, std::max(up, down) > 1, std::max(left, right) > 1};
}

using Panel = void (*)(Console&, CertificateDesign&);

class PanelOutlines : public ::testing::TestWithParam<Panel> {};

TEST_P(PanelOutlines, TerminalShowsTheWindowsLinesCellByCell) {
    testing::ScriptedDevice device;
    Console console(device);
    CertificateDesign design;
    console.set_mode(ScreenMode::graphics320);
    console.set_graphics_colours(1, 1);
    device.at(1000ms, KeyEvent::character(chars::enter, scan::enter));
    GetParam()(console, design);
    Display panel = device.frames.front();
    panel.mark.shown = false;

    const TerminalPicture terminal = paint_terminal_picture(panel);
    const WindowPixels window{paint_picture(panel)};
    std::set<std::pair<int, int>> outline_cells;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const TerminalCell& cell = terminal_cell(terminal, row, column);
            const std::string where =
                "row " + std::to_string(row) + ", column " + std::to_string(column);
            const int x0 = (column - 1) * 4, y0 = (row - 1) * 8;
            const std::optional<std::uint8_t> ch = recognise_cell(panel, row, (column + 1) / 2);
            if (ch && *ch != ' ') {  // text: the character, then a blank, white on dark grey
                const char32_t want = column % 2 == 1 ? static_cast<char32_t>(*ch) : U' ';
                EXPECT_EQ(cell, (TerminalCell{want, white, dark_grey})) << where;
                continue;
            }
            std::set<int> colours;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 4; ++x) colours.insert(window.at(x0 + x, y0 + y));
            if (colours.size() == 1) {
                EXPECT_EQ(cell.ch, U' ') << where;
                EXPECT_EQ(cell.bg, *colours.begin()) << where;
                continue;
            }
            // Lines: the box's light magenta outline wherever it runs, on the light cyan of the
            // box; elsewhere the frames' light cyan lines on the dark grey.
            const bool outline = colours.contains(light_magenta);
            const std::uint8_t line = outline ? light_magenta : light_cyan;
            EXPECT_EQ(cell.fg, line) << where;
            EXPECT_EQ(cell.bg, outline ? light_cyan : dark_grey) << where;
            const auto shape = box_arms.find(cell.ch);
            ASSERT_NE(shape, box_arms.end()) << where << ": no line character";
            EXPECT_EQ(shape->second, arms_in_window(window, x0, y0, line)) << where;
            if (outline) outline_cells.insert({row, column});
        }
    }
    // The outline's four sides, each whole: rows 8 and 16 (y 59 and 121) from column 10 to
    // 74 (x 39 to 295), and those two columns between them.
    std::set<std::pair<int, int>> sides;
    for (int column = 10; column <= 74; ++column)
        sides.insert({8, column}), sides.insert({16, column});
    for (int row = 9; row <= 15; ++row) sides.insert({row, 10}), sides.insert({row, 74});
    EXPECT_EQ(outline_cells, sides);
}

INSTANTIATE_TEST_SUITE_P(EntryPanels, PanelOutlines,
                         ::testing::Values(enter_recipient, enter_presenter, enter_reason));

}  // namespace
}  // namespace kudocard
