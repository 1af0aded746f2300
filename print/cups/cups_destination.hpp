// A CUPS destination found with one request to the server, where libcups's own lookup
// (cupsGetNamedDest) would make one of its own before the job's: the same destination, with
// the same options, whenever no saved options (lpoptions) can change them. Part of the CUPS
// module (cups_printer.cpp).
#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>

namespace kudocard {

// The printer URI of a queue as the requests to the server name it.
std::string queue_uri(const char* queue);

// The queue that one request can look up, when nothing but the server decides what the
// destination is: no lpoptions file in the system's or the user's place, and no instance.
// name: the queue named, or nullopt for the default destination, which LPDEST or PRINTER
// may name. The outer nullopt: libcups's lookup is needed; an inner nullopt: the server's
// default destination.
std::optional<std::optional<std::string>> plain_server_lookup(
    const std::optional<std::string>& name);

// The Get-Printer-Attributes request for the queue (CUPS-Get-Default for nullopt) that
// asks for what the destination's options are made of, besides extra_wanted.
ipp_t* destination_request(const std::optional<std::string>& queue, const char* const* extra_wanted,
                           int extra_count);

// The destination from the server's answer, its options made from the printer's attributes
// as libcups makes them; null when the answer names no printer. Freed with cupsFreeDests.
cups_dest_t* destination_from_answer(ipp_t* answer);

// The options libcups gives a destination for the server's printer attributes: the ones
// that describe the printer under their own names, each "-default" under the name of what
// it is the default for; added to count and options, the new count returned.
int add_server_options(ipp_t* answer, int count, cups_option_t** options);

}  // namespace kudocard
