// What the console is told of a print: the notice of a copy not printed and the progress
// line; and the job lines, the bytes a copy of the text screen is printed as.
#pragma once

#include <string>
#include <string_view>

#include "console/device.hpp"

namespace kudocard {

// Every notice starts so; a stopped hand-over's cause is its notice without it.
inline constexpr std::string_view notice_start = "Not printed: ";

// "Not printed: <what><where><why>" in printable ASCII, short enough for the console's
// row 25 with its " - press a key"; where is the part shortened when it does not fit.
std::string make_notice(std::string_view what, std::string_view where, std::string_view why);

// A copy that was not handed over: the notice, and its cause whole (PrintResult::cause), in
// UTF-8 with what would hide itself written out (shown_text).
PrintResult not_printed(std::string_view what, std::string_view where, std::string_view why);

// "Printing to <where> - Esc cancels", 80 characters at most, where shortened to fit.
std::string make_progress_line(std::string_view where);

// The bytes every destination is handed for one copy: each row as 80 characters in UTF-8
// (code page 437 shown as Unicode, byte 0 as a blank) ended by CR LF, then a form feed.
std::string format_print_job(const ScreenCopy& rows);

// The bytes a CUPS job is handed for one copy: the same rows, CR LF between them and a form
// feed after the last. A text filter that sets exactly 25 lines on the sheet then starts no
// second sheet, as the line end after the last row or the form feed after a full sheet do.
std::string format_sheet_job(const ScreenCopy& rows);

}  // namespace kudocard
