/*
 * Turns a display into one colour number per pixel, and those into 32-bit shades. paint_picture
 * sizes and fills the picture, paint_mark then overwrites part of one cell, and shade_pixels
 * converts the result, so they run in that order. paint_mark takes its geometry from the display
 * and its row stride from the picture, so the display must keep its kind and columns between the
 * two. same_picture paints nothing and compares display fields instead.
 */
#include "picture/window_picture.hpp"

#include "console/colours.hpp"
#include "console/font.hpp"

namespace kudocard {

namespace {

void paint_text_cell(const Display& d, Picture& p, int row, int column) {
    const Cell& cell = d.cell(row, column);
    const Glyph& glyph = font8x8()[cell.ch];
    const std::uint8_t fg = cell.fg & 0x0F, bg = cell.bg & 0x0F;
    const int x0 = (column - 1) * cell_size, y0 = (row - 1) * cell_size;
    for (int y = 0; y < cell_size; ++y) {
        // Rows and columns count from 1, pixels from 0: row 2, column 3 in a picture 640 wide
        // starts at 8 * 640 + 16 = 5136.
        std::uint8_t* out = &p.pixels[static_cast<std::size_t>((y0 + y) * p.width + x0)];
        // The top bit is the leftmost pixel, so a glyph row of 0x81 draws the cell's first and
        // last pixels.
        for (int x = 0; x < cell_size; ++x) out[x] = (glyph[y] & (0x80 >> x)) ? fg : bg;
    }
}

}  // namespace

Picture paint_picture(const Display& d) {
    Picture p;
    p.height = pixel_height;
    switch (d.kind) {
    case DisplayKind::graphics320: {
        p.width = pixel_width;
        p.pixels.resize(static_cast<std::size_t>(p.width * p.height));
        std::uint8_t shades[4];
        for (std::uint8_t v = 0; v < 4; ++v) shades[v] = shown_colour(d, v);
        // The display must hold no more pixels than the picture was sized for, as the loop runs
        // over the display's.
        for (std::size_t i = 0; i < d.pixels.size(); ++i) p.pixels[i] = shades[d.pixels[i] & 3];
        break;
    }
    case DisplayKind::text:
        p.width = d.columns * cell_size;
        p.pixels.resize(static_cast<std::size_t>(p.width * p.height));
        for (int row = 1; row <= screen_rows; ++row)
            for (int column = 1; column <= d.columns; ++column) paint_text_cell(d, p, row, column);
        break;
    case DisplayKind::graphics640:  // never drawn in: shown as a cleared screen
        p.width = 2 * pixel_width;
        p.pixels.assign(static_cast<std::size_t>(p.width * p.height), black);
        break;
    }
    return p;
}

void paint_mark(const Display& d, Picture& p) {
    const CursorMark& m = d.mark;
    if (!m.shown || d.kind == DisplayKind::graphics640) return;
    // The writes below are unchecked; column 0, for one, would give x0 = -8.
    if (m.row < 1 || m.row > screen_rows || m.column < 1 || m.column > d.columns) return;
    const int x0 = (m.column - 1) * cell_size, y0 = (m.row - 1) * cell_size;
    if (d.kind == DisplayKind::graphics320) {
        std::uint8_t inverted[4];
        // Looked up from the display's pixels, not the picture's, so marking twice does not undo
        // the inversion.
        for (std::uint8_t v = 0; v < 4; ++v)
            inverted[v] = shown_colour(d, static_cast<std::uint8_t>(3 - v));
        for (int y = m.insert ? cell_size / 2 : 0; y < cell_size; ++y)
            for (int x = 0; x < cell_size; ++x)
                p.pixels[static_cast<std::size_t>((y0 + y) * p.width + x0 + x)] =
                    inverted[d.pixel(x0 + x, y0 + y) & 3];
        return;
    }
    // The text cursor of the colour adapter: the cell's last two scan lines, or its lower half.
    const std::uint8_t fg = d.cell(m.row, m.column).fg & 0x0F;
    for (int y = m.insert ? cell_size / 2 : cell_size - 2; y < cell_size; ++y)
        for (int x = 0; x < cell_size; ++x)
            p.pixels[static_cast<std::size_t>((y0 + y) * p.width + x0 + x)] = fg;
}

std::vector<std::uint32_t> shade_pixels(const Picture& picture) {
    std::uint32_t argb[16];
    for (std::size_t i = 0; i < 16; ++i) {
        const Rgb c = pc_shades[i];
        // The top byte makes each shade opaque: red 0xAA, green 0x55, blue 0 gives 0xFFAA5500.
        argb[i] = 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }
    std::vector<std::uint32_t> shaded(picture.pixels.size());
    for (std::size_t i = 0; i < shaded.size(); ++i) shaded[i] = argb[picture.pixels[i] & 0x0F];
    return shaded;
}

bool same_picture(const Display& a, const Display& b) {
    if (a.kind != b.kind || a.columns != b.columns) return false;
    switch (a.kind) {
    case DisplayKind::graphics320:
        // A changed colour setting counts as a different picture even if no pixel uses it.
        return a.background == b.background && a.palette == b.palette && a.bright == b.bright &&
               a.pixels == b.pixels;
    case DisplayKind::text: return a.cells == b.cells;
    // Painted all black whatever the display holds, so matching kind and columns are enough.
    case DisplayKind::graphics640: return true;
    }
    return false;
}

}  // namespace kudocard
