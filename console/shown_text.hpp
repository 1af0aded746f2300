// Text from outside (a list's field, a file's name) as a message shows it: UTF-8 as it
// came, but nothing in it may steer the terminal or hide itself. Pure.
#pragma once

#include <string>
#include <string_view>

namespace kudocard {

// A character a message writes out rather than shows: a control character, or one that is
// invisible or changes the text's direction (U+200B, U+202E, U+2066, a byte order mark).
bool is_unshown(char32_t ch);

// "U+202E".
std::string code_point(char32_t ch);

// The text with each unshown character written out as <U+202E> and each byte that is not
// UTF-8 as \xFF; everything else as it came.
std::string shown_text(std::string_view text);

}  // namespace kudocard
