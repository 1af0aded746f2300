// The terminal's input read from a real descriptor (a pipe stands in for the terminal): the
// palette question at the start, its answers taken out, the keys typed meanwhile kept for the
// waits that follow, and the wait bounded where the terminal answers nothing.
#include "front/terminal/terminal_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace kudocard {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void write(const std::string& bytes) const {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string read_all() const {
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char buffer[512];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, std::size_t(got)) : "";
    }
};

struct Reader {
    Pipe terminal_in, terminal_out;
    int rings = 0;
    TerminalReader reader{terminal_in.fds[0], -1, [] { return false; }, [this] { ++rings; }};

    std::string keys_after(Instant deadline) {
        std::string keys;
        for (TerminalRead got; (got = reader.next(deadline)).kind == TerminalRead::Kind::key;)
            keys += char(got.key.ch);
        return keys;
    }
};

TEST(TerminalInput, ThePaletteAnswersAreTakenAndTheKeysTypedMeanwhileKept) {
    Reader r;
    r.terminal_in.write("ab\x1b]4;16;rgb:ffff/0000/0000\x1b\\c\x1b]4;19;rgb:0/0/afaf\a\x1b[?1;2cd");
    const Instant start = Clock::now();
    const auto found = r.reader.ask_palette(r.terminal_out.fds[1], {16, 19}, 10s);
    EXPECT_LT(Clock::now() - start, 5s) << "the DA1 answer did not end the wait";
    EXPECT_EQ(r.terminal_out.read_all(), "\x1b]4;16;?\a\x1b]4;19;?\a\x1b[c");
    EXPECT_EQ(found,
              (std::map<int, std::string>{{16, "rgb:ffff/0000/0000"}, {19, "rgb:0/0/afaf"}}));
    EXPECT_EQ(r.keys_after(Clock::now() + 100ms), "abcd");
    EXPECT_EQ(r.rings, 0);
}

TEST(TerminalInput, ATerminalThatAnswersOnlyTheAttributesIsNotWaitedFor) {
    Reader r;
    r.terminal_in.write("q\x1b[?62;22c");
    const Instant start = Clock::now();
    EXPECT_TRUE(r.reader.ask_palette(r.terminal_out.fds[1], {16}, 10s).empty());
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(r.keys_after(Clock::now() + 100ms), "q");
}

TEST(TerminalInput, ATerminalThatAnswersNothingIsWaitedForNoLongerThanTheBound) {
    Reader r;
    r.terminal_in.write("x\x1b");  // a key, and an Esc that the time alone decides
    const Instant start = Clock::now();
    EXPECT_TRUE(r.reader.ask_palette(r.terminal_out.fds[1], {16}, 100ms).empty());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 600ms);
    // The keys come after it, the Esc as the Esc key once its time has passed.
    const TerminalRead x = r.reader.next(Clock::now() + 1s);
    ASSERT_EQ(x.kind, TerminalRead::Kind::key);
    EXPECT_EQ(x.key.ch, 'x');
    const TerminalRead escape = r.reader.next(Clock::now() + 1s);
    ASSERT_EQ(escape.kind, TerminalRead::Kind::key);
    EXPECT_EQ(escape.key.scan, scan::escape);
}

TEST(TerminalInput, TheEndOfInputDuringTheQuestionEndsItAndIsReportedAfterTheKeys) {
    Reader r;
    r.terminal_in.write("z");
    ::close(r.terminal_in.fds[1]);
    r.terminal_in.fds[1] = -1;
    const Instant start = Clock::now();
    EXPECT_TRUE(r.reader.ask_palette(r.terminal_out.fds[1], {16}, 10s).empty());
    EXPECT_LT(Clock::now() - start, 5s);
    const TerminalRead z = r.reader.next(Clock::now() + 1s);
    EXPECT_EQ(z.key.ch, 'z');
    EXPECT_EQ(r.reader.next(Clock::now() + 1s).kind, TerminalRead::Kind::ended);
}

}  // namespace
}  // namespace kudocard
