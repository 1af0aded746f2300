// Notices and progress lines in printable ASCII, shortened to their room; the job lines.
#include "print/notice.hpp"

#include <algorithm>

#include "console/cp437.hpp"
#include "console/shown_text.hpp"

namespace kudocard {
namespace {

constexpr std::size_t page_columns = 80;
// The console shows a notice on row 25 followed by " - press a key" (14 characters), so a
// notice keeps to the 66 columns before it.
constexpr std::size_t notice_limit = 66;

// Printable ASCII only: a notice goes on the console's row 25 as it is.
std::string ascii_only(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

// The path or queue is the part shortened (keeping its end, the most telling part of a
// path); if even that cannot fit, the line is cut.
std::string make_notice(std::string_view what, std::string_view where, std::string_view why) {
    const std::string fixed_what = ascii_only(what);
    const std::string fixed_why = ascii_only(why);
    std::string place = ascii_only(where);
    const std::size_t fixed = notice_start.size() + fixed_what.size() + fixed_why.size();
    constexpr std::string_view ellipsis = "...";
    if (fixed + place.size() > notice_limit) {
        const std::size_t room =
            notice_limit > fixed + ellipsis.size() ? notice_limit - fixed - ellipsis.size() : 0;
        place = std::string(ellipsis) + place.substr(place.size() - std::min(room, place.size()));
    }
    std::string notice = std::string(notice_start) + fixed_what + place + fixed_why;
    if (notice.size() > notice_limit) notice.resize(notice_limit);
    return notice;
}

PrintResult not_printed(std::string_view what, std::string_view where, std::string_view why) {
    // The cause is for messages that are no screen's row: UTF-8, as the names in it are.
    std::string cause(what);
    cause += where;
    cause += why;
    return {false, make_notice(what, where, why), shown_text(cause)};
}

std::string make_progress_line(std::string_view where) {
    constexpr std::string_view before = "Printing to ", after = " - Esc cancels";
    constexpr std::size_t line_limit = 80;
    std::string place = ascii_only(where);
    const std::size_t room = line_limit - before.size() - after.size();
    if (place.size() > room) place = "..." + place.substr(place.size() - (room - 3));
    return std::string(before) + place + std::string(after);
}

namespace {

// Each row as 80 characters in UTF-8, byte 0 as a blank, then what follows it.
std::string format_rows(const ScreenCopy& rows, std::string_view between, std::string_view after) {
    std::string job;
    job.reserve(rows.size() * (page_columns * 3 + 2) + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        std::string line = row.substr(0, std::min(row.size(), page_columns));
        line.resize(page_columns, ' ');
        for (char& c : line)
            if (c == '\0') c = ' ';
        job += cp437_to_utf8(line);
        job += i + 1 < rows.size() ? between : after;
    }
    return job;
}

}  // namespace

std::string format_print_job(const ScreenCopy& rows) { return format_rows(rows, "\r\n", "\r\n\f"); }

std::string format_sheet_job(const ScreenCopy& rows) { return format_rows(rows, "\r\n", "\f"); }

}  // namespace kudocard
