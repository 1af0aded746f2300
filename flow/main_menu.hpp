// The main menu: draws, reads one choice, dispatches; ends the program on Q.
#pragma once

#include "console/console.hpp"
#include "design/certificate_design.hpp"

namespace kudocard {

// Never returns normally: the program ends inside it (by ProgramEnd).
void run_main_menu(Console& console, CertificateDesign& design);

}  // namespace kudocard
