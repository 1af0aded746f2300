// The border selection panel.
#pragma once

#include "certificate_design.hpp"
#include "console/console.hpp"

namespace kudocard {

// Stores the chosen pattern in design.border_pattern; ends the program when Q is typed.
void select_border(Console& console, CertificateDesign& design);

}  // namespace kudocard
