// The preview and print commands of the main menu.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.hpp"
#include "design/certificate_design.hpp"

namespace kudocard {

// Both commands draw the page in cyan on a black text screen.
inline constexpr std::uint8_t page_foreground = cyan;
inline constexpr std::uint8_t page_background = black;

// The printed page's title, "Award certificate for " and the recipient (code page 437), or
// "Award certificate" while there is no recipient.
std::string certificate_title(const CertificateDesign& design);

void preview_certificate(Console& console, const CertificateDesign& design);
void print_certificate(Console& console, const CertificateDesign& design);

}  // namespace kudocard
