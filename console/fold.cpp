/*
 * Finds folds by binary search in a sorted table; the small-letter test, the case choice for folds
 * of several letters and the typing rule, which tries a character's own byte first, all build on
 * that lookup.
 */
#include "console/fold.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "console/cp437.hpp"

namespace kudocard {

std::optional<std::string> fold_to_cp437(char32_t ch) {
    const std::span<const FoldEntry> table = fold_table();
    // Relies on the table's order by from. The search stops at the first entry not below ch, which
    // may be a neighbour, hence the equality test.
    const auto found = std::lower_bound(table.begin(), table.end(), ch,
                                        [](const FoldEntry& e, char32_t c) { return e.from < c; });
    if (found == table.end() || found->from != ch) return std::nullopt;
    return utf8_to_cp437(found->to);
}

bool is_small_letter(char32_t ch) {
    if (ch >= 'a' && ch <= 'z') return true;
    // 0xF7 is the division sign, sitting among the letters.
    if (ch >= 0xDF && ch <= 0xFF && ch != 0xF7) return true;  // the Latin-1 small letters
    if (ch >= 0x3B1 && ch <= 0x3C9) return true;              // Greek, as the code page has it
    // The one-argument fold never calls back here, so the two-argument one can use this test
    // without recursion.
    const std::optional<std::string> folded = fold_to_cp437(ch);
    return folded && !folded->empty() && (*folded)[0] >= 'a' && (*folded)[0] <= 'z';
}

std::optional<std::string> fold_to_cp437(char32_t ch, char32_t next) {
    std::optional<std::string> folded = fold_to_cp437(ch);
    if (!folded || folded->size() < 2 || ch == 0x132 || !is_small_letter(next)) return folded;
    const bool capitals =
        std::all_of(folded->begin(), folded->end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!capitals) return folded;
    // The first capital stays: TH before ó becomes Th, as 0x48 - 0x41 + 0x61 = 0x68.
    for (std::size_t i = 1; i < folded->size(); ++i)
        (*folded)[i] = static_cast<char>((*folded)[i] - 'A' + 'a');
    return folded;
}

CodePageTyping type_on_code_page(char32_t ch) {
    if (const std::optional<std::uint8_t> code = unicode_to_cp437(ch))
        return {std::string(1, static_cast<char>(*code)), false};
    if (std::optional<std::string> folded = fold_to_cp437(ch)) return {std::move(*folded), true};
    return {};
}

}  // namespace kudocard
