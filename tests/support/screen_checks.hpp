// What a graphics320 screen should hold, built from rectangles and texts independently of
// the screens' own tables, and a check of a Display against it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "console/display.hpp"
#include "console/font.hpp"

namespace kudocard::testing {

class ExpectedScreen {
public:
    ExpectedScreen() { text_.fill(std::string(40, '\0')); }

    ExpectedScreen& fill(int x1, int y1, int x2, int y2, std::uint8_t colour) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) set(x, y, colour);
        return *this;
    }
    // The one-pixel outline of the rectangle, clipped at the screen edges.
    ExpectedScreen& outline(int x1, int y1, int x2, int y2, std::uint8_t colour) {
        for (int x = x1; x <= x2; ++x) set(x, y1, colour), set(x, y2, colour);
        for (int y = y1; y <= y2; ++y) set(x1, y, colour), set(x2, y, colour);
        return *this;
    }
    // Text painted into whole cells from (row, column).
    ExpectedScreen& text(int row, int column, std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const int c = column + static_cast<int>(i);
            text_[row - 1][c - 1] = s[i];
            fill(8 * (c - 1), 8 * (row - 1), 8 * c - 1, 8 * row - 1, 0);
        }
        return *this;
    }

    // Every cell: a text cell must read back as its character, every other pixel must match.
    void check(const Display& d) const {
        ASSERT_EQ(d.kind, DisplayKind::graphics320);
        int pixel_faults = 0;
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 40; ++col) {
                const char want = text_[row - 1][col - 1];
                if (want != '\0') {
                    auto got = recognise_cell(d, row, col);
                    ASSERT_TRUE(got.has_value()) << "no character at row " << row << " col " << col;
                    EXPECT_EQ(static_cast<char>(*got), want) << "row " << row << " col " << col;
                    continue;
                }
                for (int y = 8 * (row - 1); y < 8 * row; ++y)
                    for (int x = 8 * (col - 1); x < 8 * col; ++x)
                        if (d.pixel(x, y) != pixels_[y * 320 + x] && pixel_faults++ < 10)
                            ADD_FAILURE()
                                << "pixel (" << x << ", " << y << ") is " << int(d.pixel(x, y))
                                << ", expected " << int(pixels_[y * 320 + x]);
            }
        }
        EXPECT_EQ(pixel_faults, 0) << "pixels that differ";
    }

private:
    void set(int x, int y, std::uint8_t colour) {
        if (x >= 0 && x < 320 && y >= 0 && y < 200) pixels_[y * 320 + x] = colour;
    }
    std::array<std::uint8_t, 320 * 200> pixels_{};
    std::array<std::string, 25> text_;
};

}  // namespace kudocard::testing
