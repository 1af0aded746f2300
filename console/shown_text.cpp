/*
 * Takes text from the front, one decoded character or one undecodable byte at a time, and appends
 * either the original bytes or a printable ASCII escape until nothing is left.
 */
#include "console/shown_text.hpp"

#include <cstdio>
#include <optional>

#include "console/cp437.hpp"

namespace kudocard {

bool is_unshown(char32_t ch) {
    // Tab and line feed count too, so a shown text stays on one line.
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return true;  // C0, DEL, C1
    if (ch == 0xAD || ch == 0x34F || ch == 0x61C || ch == 0x115F || ch == 0x1160 || ch == 0x180E ||
        ch == 0xFEFF)
        return true;
    return (ch >= 0x200B && ch <= 0x200F) ||  // zero widths, the direction marks
           (ch >= 0x2028 && ch <= 0x202E) ||  // line and paragraph ends, embeddings
           (ch >= 0x2060 && ch <= 0x206F) ||  // word joiner, isolates, deprecated formats
           (ch >= 0xFFF9 && ch <= 0xFFFB) ||  // interlinear annotation
           (ch >= 0xE0000 && ch <= 0xE007F);  // tags
}

std::string code_point(char32_t ch) {
    char text[16];
    // Four digits are a minimum: 0xAD gives U+00AD, 0xE0001 gives U+E0001.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(ch));
    return text;
}

std::string shown_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::optional<Utf8Char> ch = decode_utf8(text);
        if (!ch) {
            char byte[8];
            // Without the cast a byte such as 0xFF could be negative as a char and print as
            // FFFFFFFF, cut short by the buffer.
            std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(text.front()));
            out += byte;
            // Dropping just one byte lets decoding pick up again at the very next one.
            text.remove_prefix(1);
            continue;
        }
        if (is_unshown(ch->ch)) out += "<" + code_point(ch->ch) + ">";
        else out.append(text.substr(0, ch->length));
        text.remove_prefix(ch->length);
    }
    return out;
}

}  // namespace kudocard
