// A file, a device such as /dev/usb/lp0 or a named pipe: each copy is appended whole, and
// the pages of a job of pages one after another through one opening.
//
// The writes do not block: the worker waits in poll() for room to write or for a stop, so
// a reader that stops reading holds nothing but the job. A regular file gets whole pages or
// nothing: a page that fails half-way is cut off again, so the next one starts on a page
// boundary. A pipe or a device cannot take bytes back; its notice says how many went out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "print/destination.hpp"
#include "print/hand_over.hpp"
#include "print/notice.hpp"
#include "print/pages_job.hpp"
#include "system/replaced_file.hpp"
#include "system/write_all.hpp"

namespace kudocard {
namespace {

struct FdClose {
    int fd = -1;
    ~FdClose() {
        if (fd >= 0) ::close(fd);
    }
};

class FileCopy {
public:
    FileCopy(HandOver& hand, const std::string& path, PageSource& pages)
        : hand_(hand), path_(path), pages_(pages) {}

    PrintResult write() {
        say_stop_notices();
        struct stat link {};
        const bool is_link = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        if (is_link && !link_may_be_followed(path_, link))
            return not_printed("", path_, ": another user's link, not followed");

        FdClose file;
        // Without blocking: a named pipe nobody reads is reported rather than waited for. A
        // path that was no link when it was looked at is not followed should it be one now.
        const int follow = is_link ? 0 : O_NOFOLLOW;
        do {
            file.fd = ::open(
                path_.c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | follow, 0644);
        } while (file.fd < 0 && errno == EINTR);
        if (file.fd < 0 && errno == ELOOP && !is_link)
            return not_printed("", path_, ": the link changed while it was opened");
        if (file.fd < 0) return failed(errno);
        if (is_link) {
            // The link checked is the link opened.
            struct stat again {};
            if (::lstat(path_.c_str(), &again) != 0 || again.st_ino != link.st_ino ||
                again.st_dev != link.st_dev || again.st_uid != link.st_uid)
                return not_printed("", path_, ": the link changed while it was opened");
        }
        struct stat opened {};
        if (::fstat(file.fd, &opened) != 0) return failed(errno);
        regular_ = S_ISREG(opened.st_mode);
        counted_ = !regular_;
        page_start_ = opened.st_size;
        say_stop_notices();

        for (;;) {
            const PageSource::Taken taken = pages_.next(hand_, rows_);
            if (taken == PageSource::Taken::stopped) return hand_.stopped_result();
            if (taken == PageSource::Taken::end) break;
            page_ = format_print_job(rows_);
            done_ = 0;
            if (PrintResult failure = write_page(file.fd); !failure.handed_over) return failure;
            page_start_ += static_cast<off_t>(page_.size());
            pages_.handed_over();
        }
        // A file system may report a failed write only at the close.
        const int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0 && errno != EINTR) return failed(errno);
        return {};
    }

private:
    PrintResult write_page(int fd) {
        say_stop_notices();
        // The wait for room ends on a stop too; each write that takes bytes is progress.
        const WriteWatch watch{hand_.wake_fd(),
                               [this] { return hand_.stop() == HandOver::Stop::none; },
                               [this](std::size_t n) {
                                   done_ += n;
                                   hand_.progressed();
                                   say_stop_notices();
                               }};
        const int error = write_all(fd, page_.data() + done_, page_.size() - done_, watch);
        if (error == ECANCELED && hand_.stop() != HandOver::Stop::none)
            return taken_back(fd, hand_.stopped_result());
        if (error != 0) return taken_back(fd, failed(error));
        return {};
    }

    // For a regular file, the page is cut off again; for the others, the notice counts.
    PrintResult taken_back(int fd, PrintResult result) {
        if (regular_ && done_ > 0) {
            if (::ftruncate(fd, page_start_) != 0)
                result.notice = make_notice(
                    "", path_, ": " + std::string(std::strerror(errno)) + ", a part page left");
        }
        return result;
    }

    std::string sent() const {
        if (!counted_) return "";
        return ", " + std::to_string(done_) + " of " + std::to_string(page_.size()) + " bytes sent";
    }

    void say_stop_notices() {
        hand_.set_stop_notices(make_notice("", path_, " is not taking data" + sent()),
                               make_notice("", path_, ": cancelled" + sent()));
    }

    PrintResult failed(int error) const {
        // ENXIO: a named pipe with no reader, or a device that is not there.
        const std::string why = error == ENXIO ? "nothing is reading it" : std::strerror(error);
        return not_printed("", path_, ": " + why + sent());
    }

    HandOver& hand_;
    const std::string& path_;
    PageSource& pages_;
    ScreenCopy rows_;
    std::string page_;  // the page being written
    bool regular_ = false;
    bool counted_ = false;  // a pipe or device, open: its notices say how much went out
    off_t page_start_ = 0;  // the file's size before the page
    std::size_t done_ = 0;  // the page's bytes written
};

class FilePrinter final : public Printer {
public:
    explicit FilePrinter(std::string path) : path_(std::move(path)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        return start_print_job(make_progress_line(path_), [path = path_, rows](HandOver& hand) {
            OnePage page(rows);
            return FileCopy(hand, path, page).write();
        });
    }

    std::unique_ptr<PagesJob> start_pages(PageNumbers, StopAsked stop_asked) override {
        std::shared_ptr<QueuedPages> queue = make_page_queue();
        std::unique_ptr<PrintJob> job =
            start_print_job(make_progress_line(path_), [path = path_, queue](HandOver& hand) {
                return FileCopy(hand, path, page_source(*queue)).write();
            });
        return make_pages_job(std::move(queue), std::move(job), false, std::move(stop_asked));
    }

private:
    std::string path_;
};

// One page as a file of its own, put in place whole.
class WholeFilePrinter final : public Printer {
public:
    explicit WholeFilePrinter(std::string path) : path_(std::move(path)) {}

    std::unique_ptr<PrintJob> start(const ScreenCopy& rows) override {
        return start_print_job(make_progress_line(path_), [path = path_, rows](HandOver&) {
            ReplacedFile file(path);
            const std::string page = format_print_job(rows);
            file.write(page.data(), page.size());
            if (const int error = file.commit(); error != 0)
                return not_printed("", path, ": " + file.failure());
            return PrintResult{};
        });
    }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<Printer> make_whole_file_printer(std::string path) {
    return std::make_unique<WholeFilePrinter>(std::move(path));
}

std::unique_ptr<Printer> make_file_printer(std::string path) {
    return std::make_unique<FilePrinter>(std::move(path));
}

}  // namespace kudocard
