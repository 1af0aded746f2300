// The printer: where print_screen's copy of the text screen goes.
#pragma once

#include <cstdint>
#include <functional>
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

// What the page writers show besides the rows: the title of a PDF, and the colours the
// screen shows the page in, for a picture.
struct PageLook {
    std::string title;  // code page 437, like the rows
    std::uint8_t foreground = light_grey;
    std::uint8_t background = black;
};
// Asked at each print, so the look follows the design as it stands then.
using PageLookSource = std::function<PageLook()>;

// What a DEST names. A path is a name that starts with "/", "./", "../" or "~/", or ends in
// ".txt", ".pdf" or ".png" (in any case); anything else is a CUPS destination, "queue" or
// "queue/instance". So "office/draft" is an instance and "office/x.pdf" a file.
enum class DestinationKind : std::uint8_t {
    cups,     // one job to the queue
    text,     // appended to the file or device
    pdf,      // the file replaced by a PDF of the page
    picture,  // the file replaced by a PNG of the page as the window shows it
};
DestinationKind destination_kind(const std::string& destination);

// destination: as destination_kind() reads it, "~/" standing for the home directory;
// nullopt (or empty) for the CUPS default destination.
std::unique_ptr<Printer> make_printer(std::optional<std::string> destination,
                                      PageLookSource look = {});

// The bytes every destination is handed for one copy: each row as 80 characters in UTF-8
// (code page 437 shown as Unicode, byte 0 as a blank) ended by CR LF, then a form feed.
std::string format_print_job(const ScreenCopy& rows);

// The bytes a CUPS job is handed for one copy: the same rows, CR LF between them and a form
// feed after the last. A text filter that sets exactly 25 lines on the sheet then starts no
// second sheet, as the line end after the last row or the form feed after a full sheet do.
std::string format_sheet_job(const ScreenCopy& rows);

// How long a hand-over may go without progress before it gives up: 30 s, or less when the
// environment variable KUDOCARD_TEST_PRINT_BOUND gives fewer seconds (the tests' setting).
Clock::duration print_bound();

}  // namespace kudocard
