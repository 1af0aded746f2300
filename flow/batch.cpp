#include "batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "design/design_list.hpp"
#include "output/certificate_commands.hpp"

namespace kudocard {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr long problems_shown = 50;
constexpr auto progress_interval = std::chrono::milliseconds(100);
constexpr std::size_t progress_bar = 24;

// A device that shows nothing and keeps the copy the console hands the printer.
class PageDevice final : public Device {
public:
    void present(const Display&) override {}
    std::optional<KeyEvent> wait_event(Instant) override { return KeyEvent::input_ended(); }
    Instant now() override { return Clock::now(); }
    void beep() override {}
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        copy = rows;
        return std::make_unique<EndedPrintJob>(PrintResult{});
    }
    void restore() override {}

    ScreenCopy copy;
};

// The print command on a console of its own, in the menu's display as F finds it.
class PageDrawer {
public:
    PageDrawer() {
        console_.set_mode(ScreenMode::graphics320);
        console_.set_graphics_colours(blue, 1);
    }
    const ScreenCopy& page(const CertificateDesign& design) {
        print_certificate(console_, design);
        return device_.copy;
    }

private:
    PageDevice device_;
    Console console_{device_};
};

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd > 2) ::close(fd);
    }
};

// The list, read once to check it and once to print it. A regular file is read from the
// start again; anything else (standard input, a pipe) is copied into a spool file, unlinked
// from the start, on the first reading, and the second reading reads the spool.
class ListInput {
public:
    // An empty string when open, else why not.
    std::string open(const std::string& path) {
        if (path == "-") {
            input_.fd = STDIN_FILENO;
        } else {
            do {
                input_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            } while (input_.fd < 0 && errno == EINTR);
            if (input_.fd < 0) return std::strerror(errno);
        }
        struct stat st{};
        if (::fstat(input_.fd, &st) != 0) return std::strerror(errno);
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (!S_ISREG(st.st_mode)) return open_spool();
        return {};
    }

    // Reads the next bytes into buffer; 0 at the end. An empty string, or why it failed.
    std::string read(std::vector<char>& buffer, std::size_t& got) {
        const int fd = second_reading_ && spool_.fd >= 0 ? spool_.fd : input_.fd;
        ssize_t n;
        do {
            n = ::read(fd, buffer.data(), buffer.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::strerror(errno);
        got = static_cast<std::size_t>(n);
        if (!second_reading_ && spool_.fd >= 0 && !write_all(spool_.fd, buffer.data(), got))
            return std::string("the spool of standard input: ") + std::strerror(errno);
        return {};
    }

    // Back to the start for the second reading.
    std::string rewind() {
        second_reading_ = true;
        const int fd = spool_.fd >= 0 ? spool_.fd : input_.fd;
        if (::lseek(fd, 0, SEEK_SET) != 0) return std::strerror(errno);
        return {};
    }

private:
    std::string open_spool() {
        const char* dir = std::getenv("TMPDIR");
        std::string where = dir && *dir ? dir : "/tmp";
        spool_.fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (spool_.fd < 0) {
            std::string name = where + "/kudocard-list.XXXXXX";
            spool_.fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (spool_.fd < 0)
                return "no spool for it in " + where + ": " + std::strerror(errno);
            ::unlink(name.c_str());
        }
        return {};
    }

    static bool write_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    FdCloser input_;
    FdCloser spool_;
    bool second_reading_ = false;
};

std::string certificates(long n) {
    return std::to_string(n) + (n == 1 ? " certificate" : " certificates");
}

std::string name_of(const ListedDesign& listed) {
    if (listed.design.recipient.empty()) return "(no name)";
    return cp437_to_utf8(listed.design.recipient);
}

// What the first reading finds.
struct Survey {
    long designs = 0;
    long problems = 0;
    long first_line = 0, last_line = 0;
    std::string first_name, last_name;
};

class Batch {
public:
    Batch(const BatchRequest& request, std::FILE* messages)
        : request_(request),
          list_name_(request.list == "-" ? "(standard input)" : request.list),
          messages_(messages),
          progress_on_terminal_(::isatty(::fileno(messages)) == 1) {}

    int run(const StartJob& start_job) {
        if (const std::string why = input_.open(request_.list); !why.empty())
            return say_bad("cannot read " + list_name_ + ": " + why);
        Survey survey;
        if (const std::optional<int> status = check(survey)) return *status;
        if (request_.dry_run) {
            std::printf("%s for %s to %s; nothing printed (--dry-run)\n",
                        certificates(survey.designs).c_str(), recipients(survey).c_str(),
                        request_.destination.c_str());
            return batch_printed;
        }
        if (const std::string why = input_.rewind(); !why.empty())
            return say_failed("cannot read " + list_name_ + " again: " + why +
                              "; nothing printed");
        return print(survey, start_job);
    }

private:
    // The first reading: every problem, up to problems_shown of them, then their count.
    std::optional<int> check(Survey& survey) {
        DesignListReader reader;
        std::vector<char> buffer(chunk_size);
        const auto drain = [&] {
            ListProblem problem;
            while (reader.next_problem(problem)) {
                if (survey.problems++ < problems_shown)
                    std::fprintf(messages_, "%s:%ld: %s\n", list_name_.c_str(), problem.line,
                                 problem.message.c_str());
            }
            ListedDesign listed;
            while (reader.next_design(listed)) {
                if (survey.designs++ == 0) {
                    survey.first_line = listed.line;
                    survey.first_name = name_of(listed);
                }
                survey.last_line = listed.line;
                survey.last_name = name_of(listed);
            }
        };
        for (;;) {
            std::size_t got = 0;
            if (const std::string why = input_.read(buffer, got); !why.empty())
                return say_bad("cannot read " + list_name_ + ": " + why);
            if (got == 0) break;
            reader.feed({buffer.data(), got});
            drain();
        }
        reader.finish();
        drain();
        if (survey.problems == 0) return std::nullopt;
        if (survey.problems > problems_shown)
            std::fprintf(messages_, "%s: %ld more problems not shown\n", list_name_.c_str(),
                         survey.problems - problems_shown);
        std::fprintf(messages_, "kudocard: nothing printed: %s has %ld %s\n",
                     list_name_.c_str(), survey.problems,
                     survey.problems == 1 ? "problem" : "problems");
        return batch_bad_input;
    }

    static std::string recipients(const Survey& s) {
        if (s.designs == 1) return s.first_name;
        if (s.designs == 2) return s.first_name + " and " + s.last_name;
        return s.first_name + " ... " + s.last_name;
    }

    // The second reading: each design's page into the job as it is read.
    int print(const Survey& survey, const StartJob& start_job) {
        const std::unique_ptr<PageJob> job = start_job(survey.designs);
        PageDrawer drawer;
        DesignListReader reader;
        std::vector<char> buffer(chunk_size);
        long sent = 0;
        long last_sent_line = 0;
        started_ = Clock::now();

        const auto failed = [&](const std::string& why, long failed_line) {
            end_progress();
            if (job->all_or_nothing()) {
                return say_failed("the job of " + certificates(survey.designs) + " was not " +
                                  "accepted by " + request_.destination + ": " + why +
                                  "; nothing printed");
            }
            std::string message;
            if (sent == 0)
                message = "no certificate went out to " + request_.destination;
            else
                message = range(1, sent, survey.first_line, last_sent_line) + " went out to " +
                          request_.destination;
            if (sent < survey.designs)
                message += "; " + range(sent + 1, survey.designs, failed_line, survey.last_line) +
                           " did not";
            return say_failed(message + ": " + why);
        };

        for (bool at_end = false; !at_end;) {
            std::size_t got = 0;
            if (const std::string why = input_.read(buffer, got); !why.empty())
                return failed("cannot read " + list_name_ + " again: " + why,
                              last_sent_line + 1);
            if (got == 0) {
                reader.finish();
                at_end = true;
            } else {
                reader.feed({buffer.data(), got});
            }
            if (ListProblem problem; reader.next_problem(problem))
                return failed(list_name_ + " changed while it was printed (line " +
                                  std::to_string(problem.line) + ": " + problem.message + ")",
                              problem.line);
            ListedDesign listed;
            while (reader.next_design(listed)) {
                if (sent == survey.designs)
                    return failed(list_name_ + " changed while it was printed (more rows)",
                                  listed.line);
                const PrintResult result = job->add_page(drawer.page(listed.design));
                if (!result.handed_over) return failed(result.notice, listed.line);
                ++sent;
                last_sent_line = listed.line;
                show_progress(sent, survey.designs);
            }
        }
        if (sent != survey.designs)
            return failed(list_name_ + " changed while it was printed (fewer rows)",
                          last_sent_line + 1);
        const PrintResult result = job->finish();
        if (!result.handed_over) {
            if (job->all_or_nothing()) return failed(result.notice, survey.first_line);
            end_progress();
            return say_failed(certificates(sent) + " written to " + request_.destination +
                              ", but the last step failed: " + result.notice);
        }
        end_progress();
        std::string done = certificates(sent) + " printed to " + request_.destination;
        if (const std::string receipt = job->receipt(); !receipt.empty())
            done += " (" + receipt + ")";
        std::fprintf(messages_, "kudocard: %s\n", done.c_str());
        return batch_printed;
    }

    static std::string range(long from, long to, long from_line, long to_line) {
        if (from == to)
            return "certificate " + std::to_string(from) + " (line " +
                   std::to_string(from_line) + ")";
        return "certificates " + std::to_string(from) + "-" + std::to_string(to) + " (lines " +
               std::to_string(from_line) + "-" + std::to_string(to_line) + ")";
    }

    // On a terminal: one line, rewritten at most ten times a second.
    void show_progress(long done, long total) {
        if (!progress_on_terminal_) return;
        const Instant now = Clock::now();
        if (done != total && shown_progress_ && now - last_progress_ < progress_interval) return;
        last_progress_ = now;
        shown_progress_ = true;
        const auto filled = static_cast<std::size_t>(progress_bar * done / total);
        std::string bar = std::string(filled, '#') + std::string(progress_bar - filled, '.');
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        const long left = static_cast<long>(elapsed / static_cast<double>(done) *
                                            static_cast<double>(total - done) + 0.5);
        char line[160];
        std::snprintf(line, sizeof line, "\rkudocard: %ld/%ld [%s] %ld:%02ld left ", done, total,
                      bar.c_str(), left / 60, left % 60);
        std::fputs(line, messages_);
        progress_width_ = std::strlen(line) - 1;
        std::fflush(messages_);
    }

    void end_progress() {
        if (!shown_progress_) return;
        std::fprintf(messages_, "\r%*s\r", static_cast<int>(progress_width_), "");
        shown_progress_ = false;
    }

    int say_bad(const std::string& message) {
        std::fprintf(messages_, "kudocard: %s\n", message.c_str());
        return batch_bad_input;
    }
    int say_failed(const std::string& message) {
        std::fprintf(messages_, "kudocard: %s\n", message.c_str());
        return batch_print_failed;
    }

    const BatchRequest& request_;
    const std::string list_name_;
    std::FILE* messages_;
    const bool progress_on_terminal_;
    ListInput input_;
    Instant started_{};
    Instant last_progress_{};
    bool shown_progress_ = false;
    std::size_t progress_width_ = 0;
};

}  // namespace

ScreenCopy print_page_of(const CertificateDesign& design) {
    PageDrawer drawer;
    return drawer.page(design);
}

int run_batch(const BatchRequest& request, const StartJob& start_job, std::FILE* messages) {
    return Batch(request, messages).run(start_job);
}

}  // namespace kudocard
