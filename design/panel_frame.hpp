// The cyan panel with a triple magenta frame that the main menu and the border panel share.
#pragma once

#include <array>

#include "console/screen_table.hpp"

namespace kudocard {

// Fills x 30-300, y 10-180 with colour 1 and draws three colour-2 outlines one pixel
// apart; the last rectangle, x 34-296, y 14-176, stays the viewport.
inline constexpr std::array<ViewportItem, 3> triple_frame{{
    // x1, y1, x2, y2, fill, border
    {30, 10, 300, 180, 1, 2},
    {32, 12, 298, 178, std::nullopt, 2},
    {34, 14, 296, 176, std::nullopt, 2},
}};

}  // namespace kudocard
