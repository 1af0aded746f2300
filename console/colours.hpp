// Colours as the display shows them: the PC colour a graphics320 pixel stands for, and the
// RGB shades of the 16 PC colours (the colour graphics adapter's own, brown included).
#pragma once

#include <array>
#include <cstdint>

#include "display.hpp"

namespace kudocard {

struct Rgb {
    std::uint8_t r, g, b;
};

// clang-format off
inline constexpr std::array<Rgb, 16> pc_shades{{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};
// clang-format on

// The PC colour (0-15) shown for a graphics320 pixel value 0-3: 0 is the background colour,
// 1-3 the palette (palette 1: cyan, magenta, white; palette 0: green, red, brown), in their
// bright forms while the bright flag is on.
constexpr std::uint8_t shown_colour(const Display& d, std::uint8_t pixel) {
    if (pixel == 0) return static_cast<std::uint8_t>(d.background & 0x0F);
    constexpr std::uint8_t palette0[3] = {green, red, brown};
    constexpr std::uint8_t palette1[3] = {cyan, magenta, light_grey};
    std::uint8_t c = (d.palette & 1) ? palette1[(pixel - 1) % 3] : palette0[(pixel - 1) % 3];
    return d.bright ? static_cast<std::uint8_t>(c | 8) : c;
}

}  // namespace kudocard
