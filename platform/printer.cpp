// The printer: one copy of the text screen goes either to a CUPS queue, as one text/plain job
// sent through libcups, or is appended to a file or device. Nothing goes through a shell.
#include "printer.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "console/cp437.hpp"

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

// "Not printed: <what><where><why>" in at most notice_limit ASCII characters. where is the
// path or queue as the user gave it, so it is the part shortened (keeping its end, the most
// telling part of a path); if even that cannot fit, the line is cut.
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

// A write to a pipe or socket whose reader has gone raises SIGPIPE, which would end the
// program with the terminal still taken over. While a copy is handed over the signal is
// held, and one that was raised is taken back, so the failed write reports EPIPE instead.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        already_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~PipeSignalHeld() {
        if (!already_pending_) {
            const timespec no_wait{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool already_pending_ = false;
};

// A file, a device such as /dev/usb/lp0 or a named pipe: each copy is appended whole.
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

// libcups asks for a password on the terminal when a server wants one, which would write
// over the screen; the printer never has one to give, so the job is refused instead.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

constexpr int cups_connect_timeout_ms = 10000;
constexpr const char* job_title = "KUDOCARD certificate";

// Which server the copy went to, for the notices.
std::string server_place() {
    const char* server = cupsServer();
    if (server == nullptr || *server == '\0' || *server == '/') return "the local CUPS";
    return "CUPS at " + std::string(server) + ":" + std::to_string(ippPort());
}

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct DestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

// A CUPS destination by name, or the default destination (lpoptions, $PRINTER and the
// server's default, in libcups's order). The copy is one text/plain job in UTF-8; print()
// returns once the server holds the whole job, without waiting for it to be printed.
class CupsPrinter final : public Printer {
public:
    explicit CupsPrinter(std::optional<std::string> name) : name_(std::move(name)) {
        cupsSetPasswordCB2(no_password, nullptr);
    }

    PrintResult print(const ScreenCopy& rows) override {
        const std::string job = format_print_job(rows);
        PipeSignalHeld held;

        std::unique_ptr<http_t, HttpClose> http(httpConnect2(cupsServer(), ippPort(), nullptr,
                                                             AF_UNSPEC, cupsEncryption(), 1,
                                                             cups_connect_timeout_ms, nullptr));
        if (!http) return {false, make_notice("", server_place(), " is unreachable")};

        std::unique_ptr<cups_dest_t, DestFree> dest(
            cupsGetNamedDest(http.get(), name_ ? name_->c_str() : nullptr, nullptr));
        if (!dest) return missing_destination();
        const std::string queue = dest->name;

        if (const char* accepting =
                cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
            accepting != nullptr && std::string_view(accepting) == "false")
            return not_accepting(queue);
        if (const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
            state != nullptr && std::string_view(state) == std::to_string(IPP_PSTATE_STOPPED))
            return {false, make_notice("queue ", queue, " is stopped")};

        const int job_id = cupsCreateJob(http.get(), queue.c_str(), job_title, 0, nullptr);
        if (job_id <= 0) return refused(queue);
        if (cupsStartDocument(http.get(), queue.c_str(), job_id, job_title, CUPS_FORMAT_TEXT, 1) ==
                HTTP_STATUS_CONTINUE &&
            cupsWriteRequestData(http.get(), job.data(), job.size()) == HTTP_STATUS_CONTINUE &&
            cupsFinishDocument(http.get(), queue.c_str()) < IPP_STATUS_REDIRECTION_OTHER_SITE)
            return {};
        // The job was made but its page did not arrive: take it back rather than leave an
        // empty job queued, and report the first failure.
        PrintResult result = refused(queue);
        cupsCancelJob2(http.get(), queue.c_str(), job_id, 0);
        return result;
    }

private:
    PrintResult missing_destination() const {
        const ipp_status_t status = cupsLastError();
        if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
            return {false, make_notice("", server_place(), " is unreachable")};
        if (!name_) return {false, make_notice("no default printer set on ", server_place(), "")};
        return {false, make_notice("no queue ", *name_, " on " + server_place())};
    }

    PrintResult not_accepting(const std::string& queue) const {
        return {false, make_notice("queue ", queue, " is not accepting jobs")};
    }

    PrintResult refused(const std::string& queue) const {
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) return not_accepting(queue);
        const char* why = cupsLastErrorString();
        return {false, make_notice("queue ", queue,
                                   std::string(" refused the job (") + (why ? why : "no reason") +
                                       ")")};
    }

    std::optional<std::string> name_;
};

}  // namespace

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
        return std::make_unique<FilePrinter>(std::move(*destination));
    // An empty name, as an empty setting gives, means the default destination.
    if (destination && destination->empty()) destination.reset();
    return std::make_unique<CupsPrinter>(std::move(destination));
}

}  // namespace kudocard
