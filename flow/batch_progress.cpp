/*
 * Rewrites one status line in place on a terminal, first with the share of the list read, then
 * with the rows done and the time left. Both kinds of update pass through due(), which drops those
 * that come too soon, and then show(), which fits the text to the window. shown_ and width_
 * remember what is on the screen, so end() has to run before other text goes to the same stream.
 */
#include "flow/batch_progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

namespace kudocard {
namespace {

constexpr auto interval = std::chrono::milliseconds(100);
constexpr std::size_t bar_width = 24;

std::string bar(double part) {
    // For a part from 0 to 1: 0.5 gives twelve # and twelve dots. The min below keeps the unsigned
    // subtraction from wrapping.
    const auto filled = static_cast<std::size_t>(static_cast<double>(bar_width) * part);
    return std::string(filled, '#') + std::string(bar_width - std::min(filled, bar_width), '.');
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* messages)
    : messages_(messages), on_terminal_(::isatty(::fileno(messages)) == 1) {}

bool ProgressLine::due(bool last) {
    if (!on_terminal_) return false;
    const Instant now = Clock::now();
    // The first line goes out without waiting, as shown_ is still false; the last one does too, so
    // that the final count is seen.
    if (!last && shown_ && now - last_ < interval) return false;
    last_ = now;
    return true;
}

void ProgressLine::checking(std::uint64_t read, std::uint64_t size) {
    if (!due(false)) return;
    char line[160];
    if (size > 0) {
        const double part = static_cast<double>(std::min(read, size)) / static_cast<double>(size);
        std::snprintf(line, sizeof line, "kudocard: checking the list [%s] %3.0f %% ",
                      bar(part).c_str(), 100 * part);
    } else {
        std::snprintf(line, sizeof line, "kudocard: checking the list: %.1f MiB read ",
                      static_cast<double>(read) / (1024.0 * 1024.0));
    }
    show(line);
}

void ProgressLine::printing(long done, long total) {
    if (!printing_) {
        printing_ = true;
        started_ = Clock::now();
        shown_ = shown_ && on_terminal_;
    }
    // Besides having nothing to show, done == 0 would divide by zero below.
    if (done == 0 || total <= 0 || !due(done == total)) return;
    // In whole milliseconds, rounded to the second: no floating point, which would take libm.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    const long long rest = static_cast<long long>(elapsed.count()) * (total - done);
    // Adding half the divisor rounds to the nearest second: 4 of 10 rows in 3000 ms give rest
    // 18000, and (18000 + 2000) / 4000 is 5.
    const auto left = static_cast<long>((rest + 500LL * done) / (1000LL * done));
    char line[160];
    std::snprintf(line, sizeof line, "kudocard: %ld/%ld [%s] %ld:%02ld left ", done, total,
                  bar(static_cast<double>(done) / static_cast<double>(total)).c_str(), left / 60,
                  left % 60);
    show(line);
}

void ProgressLine::show(const std::string& text_given) {
    // Never wider than the terminal, whose last column would wrap it onto a line of its own.
    std::string text = text_given;
    winsize size{};
    if (::ioctl(::fileno(messages_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        text.size() >= size.ws_col)
        text.resize(size.ws_col - 1U);
    // After the window is made narrower, the padding must shrink as well, or the blanks would
    // wrap.
    if (width_ >= size.ws_col && size.ws_col > 1) width_ = size.ws_col - 1U;
    // Padding to the widest text so far blanks out the tail of a longer line before.
    const std::size_t width = std::max(width_, text.size());
    std::fprintf(messages_, "\r%-*s", static_cast<int>(width), text.c_str());
    width_ = width;
    shown_ = true;
    std::fflush(messages_);
}

void ProgressLine::end() {
    if (!shown_) return;
    std::fprintf(messages_, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(messages_);
    shown_ = false;
    width_ = 0;
}

}  // namespace kudocard
