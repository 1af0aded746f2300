// Code page 437, the PC's character set, and Unicode: bytes inside, Unicode at the edges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kudocard {

// The Unicode character a code page 437 byte shows as. Codes 1-31 and 127 give their PC
// symbols (smiley, arrows, house); code 0 gives a blank.
char32_t cp437_to_unicode(std::uint8_t code);

// The code page 437 byte for a Unicode character, nullopt when the code page has none.
// Control characters are not mapped.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch);

// The printable ASCII character nearest in look to a code page 437 byte (e acute as e, a
// box-drawing corner as +, a full block as #), for a printer that takes nothing else; one
// character for one, so the page keeps its columns.
char cp437_to_ascii(std::uint8_t code);

// A string of code page 437 bytes as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

// UTF-8 text as code page 437 bytes; characters the code page lacks become '?'.
std::string utf8_to_cp437(std::string_view utf8);

// Decodes one UTF-8 character from the front of text; returns the character and the number
// of bytes it took, or nullopt for an incomplete or invalid sequence.
struct Utf8Char {
    char32_t ch;
    std::size_t length;
};
std::optional<Utf8Char> decode_utf8(std::string_view text);

// One character from the front of text, telling a sequence cut short (incomplete: the text
// is the start of a well-formed character, length bytes of it) from a broken one (invalid:
// length is the broken part, at least one byte, to be skipped).
struct Utf8Step {
    enum class Status : std::uint8_t { ok, incomplete, invalid };
    Status status;
    char32_t ch;
    std::size_t length;
};
Utf8Step step_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t ch);

}  // namespace kudocard
