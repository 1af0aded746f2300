// The three field entry panels: one screen in three variants.
#pragma once

#include "certificate_design.hpp"
#include "console/console.hpp"

namespace kudocard {

void enter_recipient(Console& console, CertificateDesign& design);
void enter_presenter(Console& console, CertificateDesign& design);
void enter_reason(Console& console, CertificateDesign& design);

}  // namespace kudocard
