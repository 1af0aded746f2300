// The terminal the program runs in: the controlling terminal (/dev/tty) where there is one,
// else standard input and output where both are a terminal.
#pragma once

#include <cstdio>
#include <string_view>

namespace kudocard {

class TerminalFiles {
public:
    // Throws DeviceUnavailable when neither is a terminal.
    TerminalFiles();
    ~TerminalFiles();
    TerminalFiles(const TerminalFiles&) = delete;
    TerminalFiles& operator=(const TerminalFiles&) = delete;

    std::FILE* out() const { return out_; }
    std::FILE* in() const { return in_; }
    int out_fd() const { return ::fileno(out_); }
    int in_fd() const { return ::fileno(in_); }

    // A string ncurses has no call for, written right where the drawing stands: ncurses has
    // sent everything it holds by the end of each doupdate, and the string goes out at once
    // behind it.
    void put(std::string_view text) const;

private:
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    bool own_files_ = false;  // opened here, closed here (not standard input and output)
};

}  // namespace kudocard
