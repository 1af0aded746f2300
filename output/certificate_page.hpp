// The certificate page: 25 rows of 80 plain characters drawn on the text80 screen by a
// fixed sequence of cursor moves and writes.
#pragma once

#include <string_view>

#include "console/console.hpp"
#include "design/certificate_design.hpp"

namespace kudocard {

// Where the number-one emblem stands: the print form is the preview form one column right.
enum class EmblemVariant { preview_emblem, print_emblem };

// Writes the pattern at start columns 1 to 79 of rows row and row + 1, a line end after each.
void draw_border_band(Console& console, std::string_view pattern, int row);

void draw_certificate_page(Console& console, const CertificateDesign& design,
                           EmblemVariant variant);

}  // namespace kudocard
