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

    // Starts handing the 25 rows to the destination on a thread of its own and returns at
    // once. The job ends when they are handed over, when it fails or is cancelled, or when
    // the destination has taken nothing and said nothing for the bound (30 s).
    virtual std::unique_ptr<PrintJob> start(const ScreenCopy& rows) = 0;

    // Starts the job and waits for it to end.
    PrintResult print(const ScreenCopy& rows);
};

// destination: a CUPS destination name (no slash) or a file or device path (with a slash);
// nullopt for the CUPS default destination.
std::unique_ptr<Printer> make_printer(std::optional<std::string> destination);

// The bytes every destination is handed for one copy: each row as 80 characters in UTF-8
// (code page 437 shown as Unicode, byte 0 as a blank) ended by CR LF, then a form feed.
std::string format_print_job(const ScreenCopy& rows);

// How long a hand-over may go without progress before it gives up: 30 s, or less when the
// environment variable KUDOCARD_TEST_PRINT_BOUND gives fewer seconds (the tests' setting).
Clock::duration print_bound();

}  // namespace kudocard
