// The batch's progress line on a terminal: one line, rewritten at most ten times a second,
// while the list is checked and while its rows go out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/device.hpp"

namespace kudocard {

class ProgressLine {
public:
    // Shown only when messages is a terminal.
    explicit ProgressLine(std::FILE* messages);

    // The check: bytes read of the list's size (0 when not known).
    void checking(std::uint64_t read, std::uint64_t size);
    // The printing: done of total rows; the time left is worked out from the start.
    void printing(long done, long total);
    // Takes the line away, before any other message.
    void end();

private:
    bool due(bool last);
    void show(const std::string& text);

    std::FILE* messages_;
    const bool on_terminal_;
    Instant started_{};
    Instant last_{};
    bool shown_ = false;
    bool printing_ = false;
    std::size_t width_ = 0;
};

}  // namespace kudocard
