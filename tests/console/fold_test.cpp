// The fold table against a full Unicode library: every fold is the letter's own
// decomposition without its marks (or with the one the code page has), and every fold is in
// the code page.
#include "console/fold.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "console/cp437.hpp"

namespace kudocard {
namespace {

std::string utf8(char32_t ch) {
    std::string s;
    append_utf8(s, ch);
    return s;
}

TEST(Fold, TheTableIsOrderedAndEveryFoldIsInTheCodePage) {
    const auto table = fold_table();
    EXPECT_TRUE(
        std::is_sorted(table.begin(), table.end(),
                       [](const FoldEntry& a, const FoldEntry& b) { return a.from < b.from; }));
    for (const FoldEntry& e : table) {
        EXPECT_FALSE(unicode_to_cp437(e.from)) << utf8(e.from) << " is in the code page";
        const std::string to = e.to;
        EXPECT_EQ(cp437_to_utf8(utf8_to_cp437(to)), to) << utf8(e.from);
    }
}

// Where Unicode decomposes a letter (canonically, or else for compatibility), its fold is the
// decomposition's base letter, or that letter with a mark the code page has (ǖ as ü, Ő as Ö
// for the double acute).
TEST(Fold, FoldsAgreeWithUnicodesDecompositions) {
    int checked = 0;
    for (const FoldEntry& e : fold_table()) {
        utf8proc_uint8_t* decomposed = nullptr;
        const std::string from = utf8(e.from);
        const auto n =
            utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(from.data()),
                         static_cast<utf8proc_ssize_t>(from.size()), &decomposed,
                         static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));
        ASSERT_GT(n, 0);
        const std::string nfd(reinterpret_cast<char*>(decomposed), static_cast<std::size_t>(n));
        std::free(decomposed);
        if (nfd == from) continue;  // no decomposition: the table's own
        const std::optional<Utf8Char> base = decode_utf8(nfd);
        ASSERT_TRUE(base);
        const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(base->ch));
        if (category < UTF8PROC_CATEGORY_LU || category > UTF8PROC_CATEGORY_LO) continue;  // marks
        const std::string to = e.to;
        const std::optional<Utf8Char> first = decode_utf8(to);
        ASSERT_TRUE(first) << from;
        // The fold's letter decomposes to the same base letter.
        utf8proc_int32_t fold_base[4];
        const auto m = utf8proc_decompose_char(
            static_cast<utf8proc_int32_t>(first->ch), fold_base, 4,
            static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), nullptr);
        ASSERT_GT(m, 0);
        EXPECT_EQ(static_cast<char32_t>(fold_base[0]), base->ch) << from << " as " << to;
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

// A fold of two letters from a capital: capital and small before a small letter, both
// capitals otherwise; the Dutch IJ whole; small letters as they are.
TEST(Fold, TwoLettersFromACapitalFollowTheNextLettersCase) {
    struct Case {
        char32_t ch, next;
        std::string folded;  // UTF-8
    };
    const Case cases[] = {
        {0xDE, 0xF3, "Th"},   // Þ before ó: Thóra
        {0xDE, 'o', "Th"},    //
        {0xDE, 'O', "TH"},    // ÞORS
        {0xDE, 0, "TH"},      // at the end
        {0xDE, ' ', "TH"},    //
        {0xFE, 'o', "th"},    // þ
        {0x152, 'u', "Oe"},   // Œuvre
        {0x1E9E, 'e', "Ss"},  // ẞ
        {0x1C4, 'a', "Dz"},   // Ǆ before a small letter
        {0x132, 's', "IJ"},   // IJssel
        {0x141, 'o', "L"},    // one letter: as the table has it
        {0xDE, 0x159, "Th"},  // before a small letter that itself folds (ř)
    };
    for (const Case& c : cases) {
        const std::optional<std::string> folded = fold_to_cp437(c.ch, c.next);
        ASSERT_TRUE(folded) << std::hex << static_cast<unsigned>(c.ch);
        EXPECT_EQ(cp437_to_utf8(*folded), c.folded) << std::hex << static_cast<unsigned>(c.ch);
    }
}

}  // namespace
}  // namespace kudocard
