// The options a CUPS job is sent with. Part of the CUPS module (cups_printer.cpp).
#pragma once

#include <cups/cups.h>

#include "print/sheet_layout.hpp"

namespace kudocard {

// The destination's own options, as lp sends them (the user's lpoptions, the instance's),
// except what describes the printer rather than the job; then, for every one the user has
// not set, those that lay the page out on the sheet.
class JobOptions {
public:
    JobOptions(const cups_dest_t& dest, const Sheet& sheet, bool text_driver);
    ~JobOptions() { cupsFreeOptions(count_, options_); }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;

    int count() const { return count_; }
    cups_option_t* options() const { return options_; }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

}  // namespace kudocard
