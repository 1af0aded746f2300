// Screens are data: a screen is a constant table of viewport rectangles and of texts at
// fixed rows and columns, and these few lines walk it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "console.hpp"

namespace kudocard {

// A set_viewport call: corners in pixels, fill and border colour numbers or none.
struct ViewportItem {
    int x1, y1, x2, y2;
    std::optional<int> fill;
    std::optional<int> border;
};

// A move_cursor to (row, column) followed by write_line of text.
struct TextItem {
    int row;
    int column;
    std::string_view text;
};

// A run of n blanks (n up to 80), for the bars that screens paint with blanks.
constexpr std::string_view blanks(std::size_t n) {
    constexpr std::string_view eighty =
        "                                                                                ";
    return eighty.substr(0, n);
}

// How every panel starts: the mode set twice (text, then graphics320), so the screen is fresh
// whatever was shown before, the panel's background with palette 1, and a clear.
inline void start_panel(Console& console, int background) {
    console.set_mode(ScreenMode::text80);
    console.set_mode(ScreenMode::graphics320);
    console.set_graphics_colours(background, 1);
    console.clear_screen();
}

inline void draw_viewports(Console& console, std::span<const ViewportItem> items) {
    for (const auto& v : items) console.set_viewport(v.x1, v.y1, v.x2, v.y2, v.fill, v.border);
}

inline void draw_texts(Console& console, std::span<const TextItem> items) {
    for (const auto& t : items) {
        console.move_cursor(t.row, t.column);
        console.write_line(t.text);
    }
}

}  // namespace kudocard
