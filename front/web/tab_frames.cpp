// The frames a tab is sent: the picture whole or the bands that changed, the mark apart, and
// the screen's text for assistive technology (web_protocol.hpp says their formats).
#include <algorithm>

#include "console/colours.hpp"
#include "console/cp437.hpp"
#include "console/font.hpp"
#include "front/web/web_protocol.hpp"

namespace kudocard {

namespace {

// Low byte first: 640, which is 0x0280, goes out as 0x80 0x02. Bits above the sixteenth are
// dropped, so a value over 65535 would wrap.
void put16(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// The mark's rectangle and its pixels while lit, as the frames carry them; the page blinks it
// by itself.
void put_mark(std::string& out, const Display& display, const Picture& plain) {
    // The mark is painted on a copy, and whatever differs from the plain picture is the mark. Its
    // shape is thus known to paint_mark alone, and the plain picture stays without it.
    Picture marked = plain;
    paint_mark(display, marked);
    // The bounds start inside out, so the first differing pixel sets all four; x1 still at -1
    // afterwards means none was found.
    int x0 = plain.width, y0 = plain.height, x1 = -1, y1 = -1;
    // The mark lies in its cell: only there can the two pictures differ.
    const int cell_x = (display.mark.column - 1) * cell_size;
    // Rows and columns count from 1, so row 1 starts at pixel 0. The loops below clamp the cell to
    // the picture, so a mark partly or wholly outside it reads no pixel out of range.
    const int cell_y = (display.mark.row - 1) * cell_size;
    if (display.mark.shown)
        for (int y = std::max(cell_y, 0); y < std::min(cell_y + cell_size, plain.height); ++y)
            for (int x = std::max(cell_x, 0); x < std::min(cell_x + cell_size, plain.width); ++x) {
                const auto i = static_cast<std::size_t>(y * plain.width + x);
                if (marked.pixels[i] == plain.pixels[i]) continue;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                y1 = std::max(y1, y);
            }
    // A hidden mark, or one that changes no pixel, still sends its four numbers, all zero and with
    // no pixels after them, so what follows can be found.
    if (x1 < 0) {
        for (int i = 0; i < 4; ++i) put16(out, 0);
        return;
    }
    // Both bounds are inclusive, hence the + 1: columns 8 to 15 are 8 wide.
    put16(out, x0), put16(out, y0), put16(out, x1 - x0 + 1), put16(out, y1 - y0 + 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            out += static_cast<char>(marked.pixels[static_cast<std::size_t>(y * plain.width + x)]);
}

std::string whole_frame(const Display& display, const Picture& plain) {
    std::string out;
    // 13 is the fixed part: 1 byte for the kind, 4 for the picture's size and 8 for the mark's
    // rectangle. A mark of more than 64 pixels only makes the string grow.
    out.reserve(13 + 64 + plain.pixels.size());
    out += '\x01';
    put16(out, plain.width);
    put16(out, plain.height);
    put_mark(out, display, plain);
    out.append(plain.pixels.begin(), plain.pixels.end());
    return out;
}

// A band of pixel rows whose changed pixels lie between two columns.
struct Band {
    int y0, y1, x0, x1;
};

// Both pictures must have the same size, which the callers check first. Each row of cells gives at
// most one rectangle, spanning all its changes, so two distant changes in one row also send the
// unchanged pixels between them.
std::string encode_changed_bands(const Picture& shown, const Display& display,
                                 const Picture& plain) {
    std::vector<Band> bands;
    const int w = plain.width;
    for (int top = 0; top < plain.height; top += cell_size) {
        const int bottom = std::min(top + cell_size, plain.height);
        int x0 = w, x1 = -1, y0 = bottom, y1 = -1;
        for (int y = top; y < bottom; ++y) {
            const auto row = static_cast<std::size_t>(y * w);
            const auto* a = shown.pixels.data() + row;
            const auto* b = plain.pixels.data() + row;
            if (std::equal(a, a + w, b)) continue;
            // Neither scan needs a bounds check: the rows are known to differ, so both stop at a
            // differing pixel.
            int first = 0, last = w - 1;
            while (a[first] == b[first]) ++first;
            while (a[last] == b[last]) --last;
            x0 = std::min(x0, first), x1 = std::max(x1, last);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
        if (x1 < 0) continue;
        // A row that changes across the same columns as the one above joins its rectangle.
        if (!bands.empty() && bands.back().y1 + 1 == top && bands.back().x0 == x0 &&
            bands.back().x1 == x1 && y0 == top)
            bands.back().y1 = y1;
        else bands.push_back({y0, y1, x0, x1});
    }
    std::string out;
    out += '\x03';
    put16(out, plain.width);
    put16(out, plain.height);
    put_mark(out, display, plain);
    // The count is 0 when only the mark changed; the frame then ends here.
    put16(out, static_cast<int>(bands.size()));
    for (const Band& b : bands) {
        put16(out, b.x0), put16(out, b.y0), put16(out, b.x1 - b.x0 + 1),
            put16(out, b.y1 - b.y0 + 1);
        for (int y = b.y0; y <= b.y1; ++y) {
            const auto* row = plain.pixels.data() + static_cast<std::size_t>(y * w);
            out.append(row + b.x0, row + b.x1 + 1);
        }
    }
    return out;
}

}  // namespace

std::string encode_frame(const Display& display) {
    return whole_frame(display, paint_picture(display));
}

// shown must be a picture without the mark, as paint_picture gives it; a mark left in it would
// count as a change.
std::string encode_frame_change(const Picture& shown, const Display& display) {
    const Picture plain = paint_picture(display);
    if (plain.width != shown.width || plain.height != shown.height)
        return whole_frame(display, plain);
    return encode_changed_bands(shown, display, plain);
}

std::array<std::string, screen_rows> screen_text_rows(const Display& display) {
    std::array<std::string, screen_rows> rows;
    for (int row = 1; row <= screen_rows; ++row) {
        std::string& text = rows[static_cast<std::size_t>(row - 1)];
        std::string bytes;
        for (int column = 1; column <= display.columns; ++column) {
            // A cell that is not recognised, or holds 0, becomes a space, so later characters keep
            // their columns. Other display kinds add nothing and give empty rows.
            if (display.kind == DisplayKind::graphics320) {
                const auto ch = recognise_cell(display, row, column);
                bytes += static_cast<char>(ch && *ch != 0 ? *ch : ' ');
            } else if (display.kind == DisplayKind::text) {
                const std::uint8_t ch = display.cell(row, column).ch;
                bytes += static_cast<char>(ch == 0 ? ' ' : ch);
            }
        }
        while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
        // Converted only after trimming: until here one byte is one column, while in UTF-8 a
        // character may take several.
        text = cp437_to_utf8(bytes);
    }
    return rows;
}

namespace {

// With the mark at row 3, column 5 and row 3 reading "AB", the message is "t3 5", a newline, then
// "3 AB". A hidden mark is sent as 0 0. A row number outside 1 to screen_rows makes at() throw.
std::string screen_text_message(const CursorMark& mark,
                                const std::array<std::string, screen_rows>& text,
                                const std::vector<int>& rows) {
    std::string out = "t";
    out += std::to_string(mark.shown ? mark.row : 0);
    out += ' ';
    out += std::to_string(mark.shown ? mark.column : 0);
    for (const int row : rows) {
        out += '\n';
        out += std::to_string(row);
        out += ' ';
        out += text.at(static_cast<std::size_t>(row - 1));
    }
    return out;
}

}  // namespace

std::string encode_screen_text(const Display& display, const std::vector<int>& rows) {
    return screen_text_message(display.mark, screen_text_rows(display), rows);
}

// An empty result means there is nothing to send. Any other result is remembered as shown, so the
// caller must deliver it or call restart(); otherwise later changes are worked out against a
// picture the page does not have.
std::string TabFrames::frame(const Display& display) {
    Picture plain = paint_picture(display);
    std::string out;
    // The kind and columns are compared too, since a mode change can leave the picture's size as
    // it was.
    if (!shown_ || display.kind != kind_ || display.columns != columns_ ||
        plain.width != shown_->width || plain.height != shown_->height) {
        out = whole_frame(display, plain);
    } else if (plain.pixels == shown_->pixels && same_mark(display.mark, mark_)) {
        return {};
    } else {
        out = encode_changed_bands(*shown_, display, plain);
        // A change as large as the picture goes whole: the page then starts afresh, too.
        if (out.size() >= plain.pixels.size()) out = whole_frame(display, plain);
    }
    // Moved only now, as the encoding above still reads both the old picture and the new one.
    shown_ = std::move(plain);
    kind_ = display.kind;
    columns_ = display.columns;
    mark_ = display.mark;
    return out;
}

// The first call, or the first after restart(), sends every row, even empty ones. When only the
// mark moved, the message is its position alone.
std::string TabFrames::text(const Display& display) {
    auto rows = screen_text_rows(display);
    std::vector<int> changed;
    for (int row = 1; row <= screen_rows; ++row) {
        const auto i = static_cast<std::size_t>(row - 1);
        if (!rows_ || (*rows_)[i] != rows[i]) changed.push_back(row);
    }
    if (changed.empty() && same_mark(display.mark, text_mark_)) return {};
    std::string out = screen_text_message(display.mark, rows, changed);
    rows_ = std::move(rows);
    // Kept apart from mark_: with one shared field, whichever of frame() and text() ran first
    // would hide the mark's move from the other.
    text_mark_ = display.mark;
    return out;
}

// kind_ and columns_ can stay, because without shown_ the next frame goes whole whatever they
// hold.
void TabFrames::restart() {
    shown_.reset();
    rows_.reset();
    mark_ = text_mark_ = CursorMark{};
}

}  // namespace kudocard
