// The printer: one copy of the text screen goes either to a CUPS queue (cups_printer.cpp) or
// is appended to a file or device (file_printer.cpp). Nothing goes through a shell.
#include "printer.hpp"

#include <algorithm>
#include <ctime>

#include "console/cp437.hpp"
#include "printer_parts.hpp"

namespace kudocard {
namespace {

constexpr std::size_t page_columns = 80;
// The console shows a notice on row 25 followed by " - press a key" (14 characters), so a
// notice keeps to the 66 columns before it.
constexpr std::size_t notice_limit = 66;
constexpr std::string_view notice_start = "Not printed: ";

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
        const std::size_t room = notice_limit > fixed + ellipsis.size()
                                     ? notice_limit - fixed - ellipsis.size()
                                     : 0;
        place = std::string(ellipsis) + place.substr(place.size() - std::min(room, place.size()));
    }
    std::string notice = std::string(notice_start) + fixed_what + place + fixed_why;
    if (notice.size() > notice_limit) notice.resize(notice_limit);
    return notice;
}

PipeSignalHeld::PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
}

PipeSignalHeld::~PipeSignalHeld() {
    if (!already_pending_) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::string format_print_job(const ScreenCopy& rows) {
    std::string job;
    job.reserve(rows.size() * (page_columns * 3 + 2) + 1);
    for (const std::string& row : rows) {
        std::string line = row.substr(0, std::min(row.size(), page_columns));
        line.resize(page_columns, ' ');
        for (char& c : line)
            if (c == '\0') c = ' ';
        job += cp437_to_utf8(line);
        job += "\r\n";
    }
    job += '\f';
    return job;
}

std::unique_ptr<Printer> make_printer(std::optional<std::string> destination) {
    if (destination && destination->find('/') != std::string::npos)
        return make_file_printer(std::move(*destination));
    // An empty name, as an empty setting gives, means the default destination.
    if (destination && destination->empty()) destination.reset();
    return make_cups_printer(std::move(destination));
}

}  // namespace kudocard
