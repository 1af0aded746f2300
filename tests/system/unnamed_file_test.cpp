// A file of the program's own: it takes bytes and gives them back, and leaves no name behind
// in its directory; the temporary directory is TMPDIR unless that is unset or empty.
#include "system/unnamed_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kudocard {
namespace {

std::size_t entries_in(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(UnnamedFile, TakesAndGivesBackBytesAndLeavesNoName) {
    char dir_template[] = "/tmp/kudocard-unnamed.XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const int fd = open_unnamed_file(dir, "kudocard-test");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(entries_in(dir), 0u);
    ASSERT_EQ(::write(fd, "rows", 4), 4);
    char back[4] = {};
    ASSERT_EQ(::pread(fd, back, 4, 0), 4);
    EXPECT_EQ(std::string(back, 4), "rows");
    ::close(fd);
    EXPECT_EQ(entries_in(dir), 0u);
    std::filesystem::remove(dir);

    errno = 0;
    EXPECT_EQ(open_unnamed_file(dir + "/gone", "kudocard-test"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(UnnamedFile, TemporaryDirectoryIsTmpdirUnlessUnsetOrEmpty) {
    const char* saved = std::getenv("TMPDIR");
    const std::string kept = saved ? saved : "";
    struct Case {
        const char* tmpdir;  // null: unset
        const char* want;
    };
    for (const Case& c : {Case{"/var/tmp", "/var/tmp"}, Case{"", "/tmp"}, Case{nullptr, "/tmp"}}) {
        if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir, 1);
        else ::unsetenv("TMPDIR");
        EXPECT_EQ(temporary_directory(), c.want) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
    if (saved) ::setenv("TMPDIR", kept.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace kudocard
