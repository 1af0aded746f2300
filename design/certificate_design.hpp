// The certificate being designed: held once for the run, never reset, never saved.
#pragma once

#include <string>

namespace kudocard {

// Four byte strings of code page 437, all empty at the start.
struct CertificateDesign {
    std::string recipient;       // who receives the award
    std::string presenter;       // who presents it
    std::string reason;          // why
    std::string border_pattern;  // the text repeated to draw the border bands
};

}  // namespace kudocard
