// The border selection panel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "certificate_design.hpp"
#include "console/console.hpp"

namespace kudocard {

// Stores the chosen pattern in design.border_pattern; ends the program when Q is typed.
void select_border(Console& console, CertificateDesign& design);

// What an entry at the border prompt makes the pattern: the entry upper-cased, a choice
// letter A-F replaced by its pattern, the empty entry left empty. nullopt for Q, which
// ends the program.
std::optional<std::string> border_pattern_for(std::string_view entry);

}  // namespace kudocard
