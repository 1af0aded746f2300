// A queue whose driver takes the text and passes it on as text (the text-only driver, its
// filter texttotext), found from the queue's PPD. Part of the CUPS module (cups_printer.cpp).
#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>

#include "print/printer.hpp"

namespace kudocard {

struct TextDriver {
    bool present = false;
    // The printer's character set: the user's PrinterEncoding, else the driver's default;
    // nullopt when it is UTF-8 itself.
    std::optional<std::string> encoding;
};

// The destination's driver, from its PPD fetched on the connection.
TextDriver text_driver(http_t* http, const cups_dest_t& dest);

// The rows with every character the printer's set lacks as its ASCII look-alike: that
// filter, meeting one character it cannot convert, gives up on the whole job.
ScreenCopy rows_for_encoding(const ScreenCopy& rows, const std::string& encoding);

}  // namespace kudocard
