// Typed text composed (Unicode NFC) as far as code page 437 needs it, before it is mapped
// to the code page: some systems type or paste an accented letter as the letter followed by
// a combining accent (e, U+0301), which the code page has as one letter (é).
//
// Only compositions that end in a character of the code page are made: its 31 accented
// letters, and the characters Unicode replaces by another one (the angstrom sign by Å).
// Every other composition would give a character the code page lacks, and the code page has
// no accent on its own, so an accent that composes with nothing here is refused as any other
// missing character is.
#pragma once

#include <string>

namespace kudocard {

// The character that base followed by the combining mark composes to, 0 when none here.
char32_t compose_pair(char32_t base, char32_t mark);

// A character that Unicode's composed form replaces by another (U+212B angstrom sign by
// U+00C5 Å), or the character itself.
char32_t canonical_character(char32_t ch);

// Composes a stream of typed characters. A letter that an accent could still follow is held
// back until the next character or until settle(); everything else goes straight through.
class Composer {
public:
    // The next typed character; the characters now settled are appended to out, in order.
    void push(char32_t ch, std::u32string& out);
    // Nothing more is coming for the held letter: it is appended to out.
    void settle(std::u32string& out);
    bool holding() const { return held_ != 0; }

private:
    char32_t held_ = 0;
};

}  // namespace kudocard
