// What a new display changes from the one a device last showed: its picture (cells, pixels,
// colours), its cursor mark, both or neither. The window and the browser page share it, so
// both redraw for the same changes and restart the mark's blink for the same moves.
#pragma once

#include <optional>

#include "console/display.hpp"

namespace kudocard {

struct FrameChange {
    bool picture = false;  // the picture without the mark differs
    bool mark = false;     // the mark appeared, went, moved or changed its shape
    bool any() const { return picture || mark; }
};

// shown: the display last shown, none before the first frame (which changes everything).
FrameChange frame_change(const std::optional<Display>& shown, const Display& next);

}  // namespace kudocard
