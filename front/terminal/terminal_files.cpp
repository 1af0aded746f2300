/*
 * Opens the terminal as two stdio streams, one to write and one to read, and sends ready-made
 * strings straight to the output descriptor.
 */
#include "front/terminal/terminal_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "front/device_unavailable.hpp"
#include "system/write_all.hpp"

namespace kudocard {

TerminalFiles::TerminalFiles() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        // Each stream needs its own descriptor, because fclose closes the one beneath it and the
        // two are closed separately.
        const int fd2 = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        out_ = fd2 >= 0 ? ::fdopen(fd2, "w") : nullptr;
        in_ = ::fdopen(fd, "r");
        if (out_ && in_) {
            own_files_ = true;
            return;
        }
        // fclose also closes the descriptor, so close is only for one that got no stream.
        if (out_) std::fclose(out_);
        else if (fd2 >= 0) ::close(fd2);
        if (in_) std::fclose(in_);
        else ::close(fd);
        out_ = in_ = nullptr;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        throw DeviceUnavailable(
            "no terminal to show the screen in (standard input and output "
            "are not a terminal)");
    out_ = stdout;
    in_ = stdin;
}

TerminalFiles::~TerminalFiles() {
    if (!own_files_) return;
    std::fclose(out_);
    std::fclose(in_);
}

void TerminalFiles::put(std::string_view text) const {
    if (text.empty()) return;
    // The write below bypasses the stream's buffer and would overtake bytes still in it.
    std::fflush(out_);
    write_all(out_fd(), text.data(), text.size());
}

}  // namespace kudocard
