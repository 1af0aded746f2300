#include "console/fold.hpp"

#include <algorithm>

#include "console/cp437.hpp"

namespace kudocard {

std::optional<std::string> fold_to_cp437(char32_t ch) {
    const std::span<const FoldEntry> table = fold_table();
    const auto found = std::lower_bound(table.begin(), table.end(), ch,
                                        [](const FoldEntry& e, char32_t c) { return e.from < c; });
    if (found == table.end() || found->from != ch) return std::nullopt;
    return utf8_to_cp437(found->to);
}

}  // namespace kudocard
