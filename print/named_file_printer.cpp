// A file of its own for each copy, named at each print (make_named_file_printer): the name
// is claimed before the page is written, so that no print, in this process or another
// session's, takes a name that is already there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "print/destination.hpp"
#include "print/notice.hpp"

namespace kudocard {
namespace {

// The n-th name beside path: path itself, then "stem-2.ext", "stem-3.ext"... (the ending is
// the part after the name's last dot).
std::string numbered_name(const std::string& path, int n) {
    if (n == 1) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name_start) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

// The first free name beside path, claimed as an empty file made only where none is (the
// page then replaces it whole); empty, with errno's cause in error, when none can be made.
std::string claim_free_name(const std::string& path, int& error) {
    constexpr int most_names = 10000;
    for (int n = 1; n <= most_names; ++n) {
        std::string name = numbered_name(path, n);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            error = errno;
            return {};
        }
    }
    error = EEXIST;
    return {};
}

// The copy's job, with the printer that writes it; a copy that was not written gives its
// claimed name back.
class NamedCopyJob final : public PrintJob {
public:
    NamedCopyJob(std::unique_ptr<Printer> printer, std::string path, const ScreenCopy& rows)
        : printer_(std::move(printer)), path_(std::move(path)), job_(printer_->start(rows)) {}

    std::optional<PrintResult> poll() override {
        std::optional<PrintResult> result = job_->poll();
        if (!result || ended_) return result;
        ended_ = true;
        if (result->handed_over) {
            result->where = path_;
        } else if (struct stat seen{}; ::stat(path_.c_str(), &seen) == 0 && seen.st_size == 0) {
            ::unlink(path_.c_str());
        }
        return result;
    }
    void cancel() override { job_->cancel(); }
    std::string progress_line() const override { return job_->progress_line(); }

private:
    std::unique_ptr<Printer> printer_;
    std::string path_;
    std::unique_ptr<PrintJob> job_;
    bool ended_ = false;
};

class NamedFilePrinter final : public Printer {
public:
    NamedFilePrinter(DestinationKind kind, PathSource path, PageLookSource look)
        : kind_(kind), path_(std::move(path)), look_(std::move(look)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        const std::string wanted = destination_path(path_(owner_));
        int error = 0;
        std::string path = claim_free_name(wanted, error);
        if (path.empty())
            return std::make_unique<EndedPrintJob>(
                not_printed("", wanted, ": " + std::string(std::strerror(error))));
        const PageLook look = look_ ? look_() : PageLook{};
        return std::make_unique<NamedCopyJob>(make_row_printer(kind_, path, look), path, rows);
    }

    void set_job_owner(const std::string& owner) override { owner_ = owner; }

private:
    DestinationKind kind_;
    PathSource path_;
    PageLookSource look_;
    std::string owner_;
};

}  // namespace

std::unique_ptr<Printer> make_named_file_printer(DestinationKind kind, PathSource path,
                                                 PageLookSource look) {
    return std::make_unique<NamedFilePrinter>(kind, std::move(path), std::move(look));
}

}  // namespace kudocard
