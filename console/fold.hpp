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

}  // namespace kudocard
