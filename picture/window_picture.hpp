// The picture of the display that the window and the browser page show: the colour of each
// pixel as a PC colour number, shown by both through the colour adapter's shades. Pure: no
// SDL here, so the picture can be checked without a window.
#pragma once

#include <cstdint>
#include <vector>

#include "console/display.hpp"

namespace kudocard {

// graphics320: 320 x 200; text: 8 pixels per column (640 or 320) x 200; graphics640: 640 x 200.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // PC colour numbers 0-15, row by row, top first
    bool operator==(const Picture&) const = default;
};

// The display's picture without the cursor mark.
Picture paint_picture(const Display& display);

// Draws the cursor mark on a picture painted from the same display: in graphics320 the
// cell shown inverted (pixel colour n as 3 - n), whole or, in insert mode, its lower half;
// in text an underline or, in insert mode, a lower half block in the cell's foreground
// colour. Nothing when the mark is not shown or lies outside the grid.
void paint_mark(const Display& display, Picture& picture);

// The picture's pixels in the adapter's shades, 0xAARRGGBB, as the window's texture holds them.
std::vector<std::uint32_t> shade_pixels(const Picture& picture);

// True when two displays show the same picture, the cursor mark aside.
bool same_picture(const Display& a, const Display& b);

}  // namespace kudocard
