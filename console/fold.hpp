// Folding: a letter that code page 437 lacks printed as the code page's nearest (Ł as L,
// ř as r, Ő as Ö), for lists whose names come from beyond the PC's character set. Characters
// with no sensible fold (CJK, emoji) have none. Pure.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace kudocard {

struct FoldEntry {
    char32_t from;
    const char* to;  // UTF-8, every character of it in code page 437
};

// Every fold, ordered by from (fold_table.cpp).
std::span<const FoldEntry> fold_table();

// The code page 437 bytes ch folds to, or nullopt when it has no fold.
std::optional<std::string> fold_to_cp437(char32_t ch);

// The same where next follows ch (0 at the text's end): a capital that folds to two or more
// capitals is a capital and small letters before a small letter (Þóra as Thóra, Œuvre as
// Oeuvre; THÓR stays THÓR), but for the Dutch IJ, which stays whole (IJssel).
std::optional<std::string> fold_to_cp437(char32_t ch, char32_t next);

// Whether ch is a small letter: one the code page has in its small form, or one that folds
// to a small letter.
bool is_small_letter(char32_t ch);

// A typed character as the code page takes it, the one rule of every front end: its own byte;
// else, for a letter the code page lacks, its fold's bytes (folded: the front end beeps once,
// and says so where it has words); else nothing (refused with a beep).
struct CodePageTyping {
    std::string bytes;
    bool folded = false;
};
CodePageTyping type_on_code_page(char32_t ch);

}  // namespace kudocard
