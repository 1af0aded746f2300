// What the page's layout needs to know of a CUPS destination, asked for in one small
// request. Part of the CUPS module (cups_printer.cpp).
#pragma once

#include <cups/cups.h>

#include <iterator>

#include "print/sheet_layout.hpp"

namespace kudocard {

struct DestinationFacts {
    // The sheet it prints on: the media the user chose, else its default media, with the
    // margins it reports; else the machine's paper size, else A4.
    Sheet sheet;
    // It takes text but neither PDF nor PostScript: a driver that passes text on as text.
    bool takes_only_text = false;
};

// What the layout needs to know of a queue, and its name as the server has it.
inline constexpr const char* facts_wanted[] = {"printer-name", "media-col-default", "media-default",
                                               "document-format-supported"};
inline constexpr int facts_wanted_count = static_cast<int>(std::size(facts_wanted));

// The question put to the server about a queue before libcups's lookup of it: whether it is
// there, and what the layout needs of it.
ipp_t* facts_request(const char* queue);

// The facts from the server's answer to facts_request; a missing answer gives the
// machine's own sheet.
DestinationFacts destination_facts(ipp_t* answer, const cups_dest_t& dest);

}  // namespace kudocard
