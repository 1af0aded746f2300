// The printer: where print_screen's copy of the text screen goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/device.hpp"

namespace kudocard {

class Printer {
public:
    virtual ~Printer() = default;
    // Hands the 25 rows to the destination; returns when handed over or failed.
    virtual PrintResult print(const ScreenCopy& rows) = 0;
};

// destination: a CUPS destination name (no slash) or a file or device path (with a slash);
// nullopt for the CUPS default destination.
std::unique_ptr<Printer> make_printer(std::optional<std::string> destination);

// The bytes every destination is handed for one copy: each row as 80 characters in UTF-8
// (code page 437 shown as Unicode, byte 0 as a blank) ended by CR LF, then a form feed.
std::string format_print_job(const ScreenCopy& rows);

}  // namespace kudocard
