// The value a field line gives when Enter ends its editing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kudocard {

inline constexpr std::size_t field_limit = 255;  // characters a field line holds

// Blanks and tabs at the start are skipped. A value that opens with a double quote runs to
// the next double quote (or the end), and only blanks and tabs may follow it; any other
// value runs to the end with its trailing blanks removed, and must hold no comma.
// nullopt when something follows the value: the entry is refused and asked for again.
std::optional<std::string> parse_field_value(std::string_view line);

}  // namespace kudocard
