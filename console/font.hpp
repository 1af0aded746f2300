// The console's 8 x 8 character shapes for graphics320, and reading a character back from
// the pixels of a cell.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "display.hpp"

namespace kudocard {

// One glyph: eight rows, top first; bit 7 of each row is the leftmost pixel.
using Glyph = std::array<std::uint8_t, 8>;

// The shapes of all 256 code page 437 codes.
const std::array<Glyph, 256>& font8x8();

// The character painted in graphics320 cell (row, column), counted from 1: its shape in
// pixel colour 3, every other pixel of the cell in colour 0. nullopt when the cell holds
// anything else (fills, frames, bars of other colours). Codes with the same shape read back
// as the one a screen is likeliest to have written (printable ASCII first).
std::optional<std::uint8_t> recognise_cell(const Display& display, int row, int column);

}  // namespace kudocard
