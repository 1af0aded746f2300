// What the server's answer to a job says of a copy it took: where the copy went and the
// job's number there. Part of the CUPS module (cups_printer.cpp).
#pragma once

#include <cups/cups.h>

#include "console/device.hpp"

namespace kudocard {

// The outcome of a copy the server took, from its answer to the job's request (null for
// none): the destination as the job found it ("office", "office/draft") and the answer's
// job-id (0 where it gives none).
PrintResult job_taken(const cups_dest_t& dest, ipp_t* answer);

}  // namespace kudocard
