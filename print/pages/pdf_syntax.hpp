// The PDF writer's syntax: numbers, references, hex digits and strings as a PDF spells them,
// appended to a byte string.
#pragma once

#include <cstdint>
#include <string>

#include "console/cp437.hpp"

namespace kudocard::pdf {

void put(std::string& out, long n);
// A real number as PDF writes it: at most four decimals, no trailing zeros.
void put(std::string& out, double v);
// "N 0 R", a reference to object N.
void put_reference(std::string& out, long object);
// value as digits hex digits, the most significant first.
void put_hex(std::string& out, unsigned value, int digits);

// A byte of a literal string: the three that delimit or escape are escaped, and the two
// ends of line, which a reader would otherwise take as a line's end, not as the byte.
// Inline: every character of every page goes through it, twice.
inline void put_string_byte(std::string& out, unsigned char byte) {
    switch (byte) {
    case '(':
    case ')':
    case '\\': out += '\\'; break;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: break;
    }
    out += static_cast<char>(byte);
}

// Code page 437 bytes as a text string, UTF-16 with its byte order mark: a row's text, the
// document's title.
template <class Codes>
void put_text(std::string& out, const Codes& cp437) {
    out += "(\xFE\xFF";
    for (const auto code : cp437) {
        const char32_t ch = cp437_to_unicode(static_cast<std::uint8_t>(code));
        put_string_byte(out, static_cast<unsigned char>(ch >> 8));
        put_string_byte(out, static_cast<unsigned char>(ch & 0xFF));
    }
    out += ')';
}

}  // namespace kudocard::pdf
