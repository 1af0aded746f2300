// A file, a device such as /dev/usb/lp0 or a named pipe: each copy is appended whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "printer_parts.hpp"

namespace kudocard {
namespace {

class FilePrinter final : public Printer {
public:
    explicit FilePrinter(std::string path) : path_(std::move(path)) {}

    PrintResult print(const ScreenCopy& rows) override {
        const std::string job = format_print_job(rows);
        PipeSignalHeld held;
        // Opened without blocking, so that a named pipe nobody reads is reported rather than
        // waited for; the writes then block as usual until the reader or device takes them.
        int fd;
        do {
            fd = ::open(path_.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return failed(errno);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            const int error = errno;
            ::close(fd);
            return failed(error);
        }

        std::size_t done = 0;
        while (done < job.size()) {
            const ssize_t n = ::write(fd, job.data() + done, job.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                ::close(fd);
                return failed(error);
            }
            done += static_cast<std::size_t>(n);
        }
        // A file system may report a failed write only at the close.
        if (::close(fd) != 0 && errno != EINTR) return failed(errno);
        return {};
    }

private:
    PrintResult failed(int error) const {
        // ENXIO: a named pipe with no reader, or a device that is not there.
        const std::string why = error == ENXIO ? "nothing is reading it" : std::strerror(error);
        return {false, make_notice("", path_, ": " + why)};
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<Printer> make_file_printer(std::string path) {
    return std::make_unique<FilePrinter>(std::move(path));
}

}  // namespace kudocard
