// The preview and print commands of the main menu.
#pragma once

#include "console/console.hpp"
#include "design/certificate_design.hpp"

namespace kudocard {

void preview_certificate(Console& console, const CertificateDesign& design);
void print_certificate(Console& console, const CertificateDesign& design);

}  // namespace kudocard
