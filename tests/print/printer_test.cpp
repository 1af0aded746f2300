#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "print/destination.hpp"
#include "print/notice.hpp"
#include "print/printer.hpp"

namespace kudocard {
namespace {

// A screen of blanks with a few rows written: row 1 carries accented letters as the code page
// holds them (0x82 e acute, 0x89 e diaeresis, 0x8F A ring, 0x94 o diaeresis), row 25 is full.
ScreenCopy sample_screen() {
    ScreenCopy rows;
    rows.fill(std::string(80, ' '));
    rows[0].replace(0, 17, "Jos\x82 Zo\x89 \x8Fngstr\x94m");
    rows[1][0] = '\0';  // a cell never written shows as a blank
    rows[24] = std::string(79, '@') + "#";
    return rows;
}

std::string expected_job() {
    std::string job = "José Zoë Ångström" + std::string(63, ' ') + "\r\n";
    for (int row = 2; row <= 24; ++row) job += std::string(80, ' ') + "\r\n";
    job += std::string(79, '@') + "#\r\n";
    return job + "\f";
}

TEST(Printer, JobIsTwentyFiveRowsOfEightyCharactersInUtf8ThenAFormFeed) {
    const std::string job = format_print_job(sample_screen());
    EXPECT_EQ(job, expected_job());
    // 25 x (80 characters + CR LF) + FF, and each accented letter two bytes in UTF-8.
    EXPECT_EQ(job.size(), 25u * 82 + 1 + 4);
    EXPECT_EQ(job.substr(3, 2), "\xC3\xA9");
}

TEST(Printer, CupsJobEndsItsLastRowWithTheFormFeedAlone) {
    std::string file_job = expected_job();
    file_job.erase(file_job.size() - 3, 2);  // the CR LF before the form feed
    EXPECT_EQ(format_sheet_job(sample_screen()), file_job);
}

class FilePrinting : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kp.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(FilePrinting, EachCopyIsAppendedToThePath) {
    const std::filesystem::path path = dir_ / "page.txt";
    auto printer = make_printer(path.string());
    for (int copy = 0; copy < 2; ++copy) {
        const PrintResult result = printer->print(sample_screen());
        EXPECT_TRUE(result.handed_over) << result.notice;
    }
    EXPECT_EQ(contents(path), expected_job() + expected_job());
}

// The console writes the notice on row 25 followed by " - press a key".
bool fits_row_25(const std::string& notice) {
    if (notice.empty() || notice.size() > 80 - 14) return false;
    for (unsigned char c : notice)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

TEST_F(FilePrinting, PathThatCannotBeWrittenGivesANoticeNamingIt) {
    // A directory that does not exist, a directory in place of a file, and a named pipe that
    // nobody reads (which must not be waited for).
    const std::filesystem::path pipe = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {dir_ / "m" / "p", dir_, pipe}) {
        SCOPED_TRACE(path.string());
        const PrintResult result = make_printer(path.string())->print(sample_screen());
        EXPECT_FALSE(result.handed_over);
        EXPECT_TRUE(fits_row_25(result.notice)) << result.notice;
        EXPECT_NE(result.notice.find(path.string()), std::string::npos) << result.notice;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "m"));
}

// A socket on a free loopback port, into port; listening when asked, so that the kernel
// completes connections that nobody answers. -1 when there is none.
int loopback_socket(bool listening, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A local port that nothing listens on: bound, read back, closed.
int closed_port() {
    int port = 0;
    const int fd = loopback_socket(false, port);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

// CUPS_SERVER set for one test, and unset after it however the test ends.
class CupsPrinting : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("CUPS_SERVER"); }
    // The server at the loopback port: its "HOST:PORT".
    static std::string use_server(int port) {
        std::string server = "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(::setenv("CUPS_SERVER", server.c_str(), 1), 0);
        return server;
    }
};

TEST_F(CupsPrinting, UnreachableServerGivesANoticeForANamedOrTheDefaultQueue) {
    const int port = closed_port();
    ASSERT_NE(port, 0);
    const std::string server = use_server(port);
    for (const std::optional<std::string>& destination :
         {std::optional<std::string>("kudotest-no-such-queue"), std::optional<std::string>()}) {
        SCOPED_TRACE(destination.value_or("(default)"));
        // libcups reads its settings once per thread: a fresh thread sees this test's server.
        PrintResult result;
        std::thread([&] { result = make_printer(destination)->print(sample_screen()); }).join();
        EXPECT_FALSE(result.handed_over);
        EXPECT_TRUE(fits_row_25(result.notice)) << result.notice;
        EXPECT_NE(result.notice.find(server), std::string::npos) << result.notice;
    }
}

// The look-up a batch checks its destination with fails as the job would, with the job's
// own cause, and finds no destination where the server cannot be reached.
TEST_F(CupsPrinting, LookUpWithoutAJobSaysWhatTheJobSays) {
    const int port = closed_port();
    ASSERT_NE(port, 0);
    const std::string server = use_server(port);
    for (const std::optional<std::string>& destination :
         {std::optional<std::string>("kudotest"), std::optional<std::string>("kudotest/draft"),
          std::optional<std::string>()}) {
        SCOPED_TRACE(destination.value_or("(default)"));
        PrintResult result;
        CupsDestinationCheck found;
        std::thread([&] {
            result = make_printer(destination)->print(sample_screen());
            found = find_cups_destination(destination, {});
        }).join();
        ASSERT_FALSE(result.handed_over);
        EXPECT_EQ(found.why, result.cause);
        EXPECT_NE(found.why.find(server + " refused the connection"), std::string::npos)
            << found.why;
        EXPECT_EQ(found.name, "");
        EXPECT_FALSE(found.refusing);
    }
}

// A server that takes the connection and never answers: the look-up waits for the bound,
// unless the stop it is given is asked for, which ends it within the hand-over's grace.
TEST_F(CupsPrinting, LookUpEndsSoonAfterItsStopIsAsked) {
    // Listening and never accepting: the kernel completes the connection, nobody answers.
    int port = 0;
    const int fd = loopback_socket(true, port);
    ASSERT_GE(fd, 0);
    use_server(port);
    const auto start = std::chrono::steady_clock::now();
    const auto asked = [&] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    };
    CupsDestinationCheck found;
    std::thread([&] { found = find_cups_destination(std::nullopt, asked); }).join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(found.why, "");
    EXPECT_EQ(found.name, "");
    ::close(fd);
}

TEST(Destination, PathsByTheirStartOrEndingEverythingElseCups) {
    struct Case {
        const char* given;
        DestinationKind kind;
    };
    const Case cases[] = {
        {"office", DestinationKind::cups},
        {"office/draft", DestinationKind::cups},  // an instance, as lp -d names one
        {"office/x.pdf", DestinationKind::pdf},   // both: the ending makes it a file
        {"c.pdf", DestinationKind::pdf},
        {"./C.PDF", DestinationKind::pdf},
        {"~/certificate.Png", DestinationKind::picture},
        {"report.TXT", DestinationKind::text},
        {"/dev/usb/lp0", DestinationKind::text},
        {"./page", DestinationKind::text},
        {"../page", DestinationKind::text},
        {"~/page", DestinationKind::text},
        {"~office", DestinationKind::cups},
        {".pdf.office", DestinationKind::cups},
        {"office.pdfx", DestinationKind::cups},
        {"pdf", DestinationKind::cups},
    };
    for (const Case& c : cases) EXPECT_EQ(destination_kind(c.given), c.kind) << c.given;
}

TEST_F(FilePrinting, PictureAndPdfReplaceTheFileAndNameTheCauseWhenTheyCannot) {
    const PageLookSource look = [] {
        return PageLook{"Award certificate for Jos\x82", cyan, black};
    };
    for (const char* name : {"c.pdf", "c.png"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = dir_ / name;
        auto printer = make_printer(path.string(), look);
        for (int copy = 0; copy < 2; ++copy) {
            const PrintResult result = printer->print(sample_screen());
            EXPECT_TRUE(result.handed_over) << result.notice;
        }
        // Replaced, not appended: the second copy is the same file as the first alone.
        const std::string twice = contents(path);
        std::filesystem::remove(path);
        ASSERT_TRUE(printer->print(sample_screen()).handed_over);
        EXPECT_EQ(contents(path).size(), twice.size());

        // A directory in its place: the notice says so, and nothing else is left there.
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
        const PrintResult refused = make_printer(path.string(), look)->print(sample_screen());
        EXPECT_FALSE(refused.handed_over);
        EXPECT_TRUE(fits_row_25(refused.notice)) << refused.notice;
        EXPECT_EQ(refused.notice, "Not printed: " + path.string() + ": Is a directory");
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// The module loaded ahead on its own thread (prepare, while the user reaches for Enter) prints
// the same page as one loaded at the copy; a prepare with a load still running, and one after
// it, change nothing.
TEST_F(FilePrinting, ModuleLoadedAheadPrintsAsOneLoadedAtTheCopy) {
    const PageLookSource look = [] { return PageLook{"Award certificate", cyan, black}; };
    for (const char* name : {"c.pdf", "c.png"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path at_copy = dir_ / (std::string("at-copy-") + name);
        const std::filesystem::path ahead = dir_ / (std::string("ahead-") + name);
        ASSERT_TRUE(make_printer(at_copy.string(), look)->print(sample_screen()).handed_over);
        auto printer = make_printer(ahead.string(), look);
        printer->prepare();
        printer->prepare();
        const PrintResult result = printer->print(sample_screen());
        EXPECT_TRUE(result.handed_over) << result.notice;
        printer->prepare();
        EXPECT_TRUE(printer->print(sample_screen()).handed_over);
        EXPECT_EQ(contents(ahead).size(), contents(at_copy).size());
    }
}

TEST_F(FilePrinting, TildeSlashIsTheHomeDirectory) {
    const char* before = std::getenv("HOME");
    const std::string saved = before ? before : "";
    ::setenv("HOME", dir_.c_str(), 1);
    const PrintResult result = make_printer("~/page.txt")->print(sample_screen());
    if (before) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");
    EXPECT_TRUE(result.handed_over) << result.notice;
    EXPECT_EQ(contents(dir_ / "page.txt"), expected_job());
}

TEST_F(FilePrinting, JobOfPagesAppendsEveryPageInOrderThroughOneJob) {
    const std::filesystem::path path = dir_ / "pages.txt";
    std::ofstream(path, std::ios::binary) << "before\f";
    auto printer = make_printer(path.string());
    const std::unique_ptr<PagesJob> job = printer->start_pages({3}, {});
    ScreenCopy page = sample_screen();
    std::string want = "before\f";
    for (char mark : {'1', '2', '3'}) {
        page[12][40] = mark;
        want += format_print_job(page);
        ASSERT_FALSE(job->add_page(page).has_value());
    }
    const PrintResult result = job->finish();
    EXPECT_TRUE(result.handed_over) << result.notice;
    EXPECT_EQ(job->pages_handed_over(), 3);
    EXPECT_FALSE(job->all_or_nothing());
    EXPECT_EQ(contents(path), want);
}

}  // namespace
}  // namespace kudocard
