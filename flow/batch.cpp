#include "batch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "design/design_list.hpp"
#include "output/certificate_commands.hpp"
#include "print/printer.hpp"
#include "system/signal_guard.hpp"
#include "system/write_all.hpp"

namespace kudocard {
namespace {

// The signal that asks the batch to end, 0 while none has come.
volatile std::sig_atomic_t ending_signal = 0;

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
        struct stat st {};
        if (::fstat(input_.fd, &st) != 0) return std::strerror(errno);
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (!S_ISREG(st.st_mode)) return open_spool();
        list_ = st;
        return {};
    }

    // Whether path is the file being read (a list that would grow with its own pages).
    bool is_read_from(const std::string& path) const {
        struct stat st {};
        return list_ && ::stat(path.c_str(), &st) == 0 && st.st_dev == list_->st_dev &&
               st.st_ino == list_->st_ino;
    }

    // Reads the next bytes into buffer; 0 at the end. An empty string, or why it failed.
    std::string read(std::vector<char>& buffer, std::size_t& got) {
        const int fd = second_reading_ && spool_.fd >= 0 ? spool_.fd : input_.fd;
        ssize_t n;
        do {
            n = ::read(fd, buffer.data(), buffer.size());
        } while (n < 0 && errno == EINTR && ending_signal == 0);
        if (ending_signal != 0) n = 0;  // the batch ends: no more input wanted
        if (n < 0) return std::strerror(errno);
        got = static_cast<std::size_t>(n);
        if (!second_reading_ && spool_.fd >= 0)
            if (const int error = write_all(spool_.fd, buffer.data(), got))
                return std::string("the spool of standard input: ") + std::strerror(error);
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
            if (spool_.fd < 0) return "no spool for it in " + where + ": " + std::strerror(errno);
            ::unlink(name.c_str());
        }
        return {};
    }

    FdCloser input_;
    FdCloser spool_;
    std::optional<struct stat> list_;  // the list, when it is a regular file
    bool second_reading_ = false;
};

extern "C" void note_ending_signal(int number) { ending_signal = number; }

// While the batch runs, the ending signals are noted rather than ending it at once, so that
// a page half written can be taken back first.
class EndingSignals {
public:
    EndingSignals() {
        // A signal the program was started to ignore (nohup, a background job) stays so.
        handlers_.reserve(std::size(numbers));
        for (const int number : numbers)
            handlers_.emplace_back(number, note_ending_signal, 0, SignalGuard::Ignored::kept);
    }

    // Ends the program as killed by the signal.
    [[noreturn]] void die_of(int number) const {
        std::signal(number, SIG_DFL);
        std::raise(number);
        std::_Exit(128 + number);
    }

private:
    static constexpr int numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::vector<SignalGuard> handlers_;
};

// The lines of the pages queued lately, for saying which went out: the job hands pages over
// no more than a queue's length behind.
class QueuedLines {
public:
    void add(long line) {
        lines_.push_back(line);
        if (lines_.size() > kept) lines_.pop_front();
        ++count_;
    }
    long count() const { return count_; }
    // The line of page n (from 1), 0 when it is not among those kept.
    long line_of(long n) const {
        const long first = count_ - static_cast<long>(lines_.size()) + 1;
        if (n < first || n > count_) return 0;
        return lines_[static_cast<std::size_t>(n - first)];
    }

private:
    static constexpr std::size_t kept = 256;
    std::deque<long> lines_;
    long count_ = 0;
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

    int run(Printer& printer) {
        if (const std::string why = input_.open(request_.list); !why.empty())
            return say_bad("cannot read " + list_name_ + ": " + why);
        if (!request_.appended.empty() && input_.is_read_from(request_.appended))
            return say_bad(list_name_ +
                           " is also the destination: its pages would be added to "
                           "it; nothing printed");
        Survey survey;
        if (const std::optional<int> status = check(survey)) return *status;
        if (request_.dry_run) {
            std::printf("%s for %s to %s; nothing printed (--dry-run)\n",
                        certificates(survey.designs).c_str(), recipients(survey).c_str(),
                        request_.destination.c_str());
            return batch_printed;
        }
        if (const std::string why = input_.rewind(); !why.empty())
            return say_failed("cannot read " + list_name_ + " again: " + why + "; nothing printed");
        return print(survey, printer);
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
        if (ending_signal != 0) return say_failed("stopped by a signal; nothing printed");
        reader.finish();
        drain();
        if (survey.problems == 0) return std::nullopt;
        if (survey.problems > problems_shown)
            std::fprintf(messages_, "%s: %ld more problems not shown\n", list_name_.c_str(),
                         survey.problems - problems_shown);
        std::fprintf(messages_, "kudocard: nothing printed: %s has %ld %s\n", list_name_.c_str(),
                     survey.problems, survey.problems == 1 ? "problem" : "problems");
        return batch_bad_input;
    }

    static std::string recipients(const Survey& s) {
        if (s.designs == 1) return s.first_name;
        if (s.designs == 2) return s.first_name + " and " + s.last_name;
        return s.first_name + " ... " + s.last_name;
    }

    // The second reading: each design's page into the job as it is read.
    int print(const Survey& survey, Printer& printer) {
        const std::unique_ptr<PagesJob> job =
            printer.start_pages(survey.designs, [] { return ending_signal != 0; });
        PageDrawer drawer;
        DesignListReader reader;
        std::vector<char> buffer(chunk_size);
        QueuedLines queued;
        started_ = Clock::now();

        const auto failed = [&](const std::string& why) {
            job->cancel();  // so that what it says went out is all that did
            end_progress();
            if (job->all_or_nothing())
                return say_failed("the job of " + certificates(survey.designs) +
                                  " was not accepted by " + request_.destination + ": " + why +
                                  "; nothing printed");
            const long sent = job->pages_handed_over();
            std::string message;
            if (sent == 0) message = "no certificate went out to " + request_.destination;
            else
                message = range(1, sent, survey.first_line, queued.line_of(sent)) +
                          " went out to " + request_.destination;
            if (sent < survey.designs)
                message +=
                    "; " +
                    range(sent + 1, survey.designs, queued.line_of(sent + 1), survey.last_line) +
                    " did not";
            return say_failed(message + ": " + why);
        };
        const auto changed = [&](const std::string& how) {
            return failed(list_name_ + " changed while it was printed (" + how + ")");
        };

        for (bool at_end = false; !at_end && ending_signal == 0;) {
            std::size_t got = 0;
            if (const std::string why = input_.read(buffer, got); !why.empty())
                return failed("cannot read " + list_name_ + " again: " + why);
            if (got == 0) {
                reader.finish();
                at_end = true;
            } else {
                reader.feed({buffer.data(), got});
            }
            if (ListProblem problem; reader.next_problem(problem))
                return changed("line " + std::to_string(problem.line) + ": " + problem.message);
            ListedDesign listed;
            while (ending_signal == 0 && reader.next_design(listed)) {
                if (queued.count() == survey.designs) return changed("more rows");
                queued.add(listed.line);
                if (std::optional<PrintResult> ended = job->add_page(drawer.page(listed.design)))
                    return failed(ended->notice);
                show_progress(job->pages_handed_over(), survey.designs);
            }
        }
        if (ending_signal == 0 && queued.count() != survey.designs) return changed("fewer rows");
        const PrintResult result = job->finish();
        if (!result.handed_over) return failed(result.notice);
        if (ending_signal != 0) return failed("stopped by a signal");
        end_progress();
        std::string done = certificates(survey.designs) + " printed to " + request_.destination;
        if (const std::string receipt = job->receipt(); !receipt.empty())
            done += " (" + receipt + ")";
        std::fprintf(messages_, "kudocard: %s\n", done.c_str());
        return batch_printed;
    }

    // "certificates 3-7 (lines 4-8)"; a line of 0 is not known.
    static std::string range(long from, long to, long from_line, long to_line) {
        if (from == to)
            return "certificate " + std::to_string(from) +
                   (from_line > 0 ? " (line " + std::to_string(from_line) + ")" : "");
        std::string text = "certificates " + std::to_string(from) + "-" + std::to_string(to);
        if (from_line > 0 && to_line > 0)
            text += " (lines " + std::to_string(from_line) + "-" + std::to_string(to_line) + ")";
        return text;
    }

    // On a terminal: one line, rewritten at most ten times a second.
    void show_progress(long done, long total) {
        if (!progress_on_terminal_ || done == 0) return;
        const Instant now = Clock::now();
        if (done != total && shown_progress_ && now - last_progress_ < progress_interval) return;
        last_progress_ = now;
        shown_progress_ = true;
        const auto filled = static_cast<std::size_t>(progress_bar * done / total);
        std::string bar = std::string(filled, '#') + std::string(progress_bar - filled, '.');
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        const long left = static_cast<long>(
            elapsed / static_cast<double>(done) * static_cast<double>(total - done) + 0.5);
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

int run_batch(const BatchRequest& request, Printer& printer, std::FILE* messages) {
    const EndingSignals signals;
    const int status = Batch(request, messages).run(printer);
    if (ending_signal != 0) {
        std::fflush(messages);
        signals.die_of(ending_signal);
    }
    return status;
}

}  // namespace kudocard
