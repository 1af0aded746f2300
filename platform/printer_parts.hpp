// What the printer's destinations share: the notice they report a failure with, the hold on
// SIGPIPE while a copy is handed over, and the two kinds of destination make_printer picks.
#pragma once

#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "printer.hpp"

namespace kudocard {

// "Not printed: <what><where><why>" in printable ASCII, short enough for the console's
// row 25 with its " - press a key"; where is the part shortened when it does not fit.
std::string make_notice(std::string_view what, std::string_view where, std::string_view why);

// A write to a pipe or socket whose reader has gone raises SIGPIPE, which would end the
// program with the terminal still taken over. While a copy is handed over the signal is
// held, and one that was raised is taken back, so the failed write reports EPIPE instead.
class PipeSignalHeld {
public:
    PipeSignalHeld();
    ~PipeSignalHeld();
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool already_pending_ = false;
};

// A file, a device such as /dev/usb/lp0 or a named pipe, by path (file_printer.cpp).
std::unique_ptr<Printer> make_file_printer(std::string path);

// A CUPS destination by name, or the default destination for nullopt (cups_printer.cpp).
std::unique_ptr<Printer> make_cups_printer(std::optional<std::string> name);

}  // namespace kudocard
