// The terminal's input read from a real descriptor (a pipe stands in for the terminal): the
// palette query sent at the start without waiting, its answers taken out of the keys
// wherever they come, the keys typed meanwhile kept in order and handed on without delay,
// and the query over at the DA1 answer, at its bound, or at the end of the input.
#include "front/terminal/terminal_input.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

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
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void write(const std::string& bytes) const {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Until the reading end has taken every byte written (or a second has passed).
    void wait_until_read() const {
        for (int i = 0; i < 1000; ++i) {
            int waiting = 0;
            if (::ioctl(fds[0], FIONREAD, &waiting) != 0 || waiting == 0) return;
            std::this_thread::sleep_for(1ms);
        }
    }
    void close_writing() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    std::string read_all() const {
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char buffer[512];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, std::size_t(got)) : "";
    }
};

// A key as the tables write it: its character, or <esc>, <up>, <scan N>.
std::string describe(const KeyEvent& key) {
    if (key.ch == chars::escape) return "<esc>";
    if (key.ch != 0) return std::string(1, char(key.ch));
    if (key.scan == scan::up) return "<up>";
    return "<scan " + std::to_string(key.scan) + ">";
}

// What the waits reported, in order: the keys as describe() writes them, "|" where the
// palette query was over, "." for the end of input.
struct Waits {
    std::string events;
    int settled = 0;                    // how many times the question was reported settled
    Clock::duration settled_after{};    // from the question to its report
    Clock::duration first_key_after{};  // from the question to the first key
};

struct Reader {
    Pipe terminal_in, terminal_out;
    int rings = 0;
    TerminalReader reader{terminal_in.fds[0], -1, [] { return false; }, [this] { ++rings; }};

    // The waits until `until` (or the end of input), from `asked` on.
    Waits waits(Instant asked, Instant until) {
        Waits got;
        for (;;) {
            const TerminalRead read = reader.next(until);
            if (read.kind == TerminalRead::Kind::timed_out) return got;
            if (read.kind == TerminalRead::Kind::ended) {
                got.events += ".";
                return got;
            }
            if (read.kind == TerminalRead::Kind::palette) {
                got.events += "|";
                if (++got.settled == 1) got.settled_after = Clock::now() - asked;
            } else if (read.kind == TerminalRead::Kind::key) {
                if (got.events.find_first_not_of('|') == std::string::npos)
                    got.first_key_after = Clock::now() - asked;
                got.events += describe(read.key);
            }
        }
    }
};

const std::string red = "\x1b]4;16;rgb:ffff/0000/0000";
const std::string da1 = "\x1b[?64;1;2;6;9;15;18;21;22c";

TEST(TerminalInput, TheQuestionIsAskedWithoutWaitingForItsAnswers) {
    Reader r;
    const Instant start = Clock::now();
    r.reader.ask_palette(r.terminal_out.fds[1], {16, 19}, 10s);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(r.terminal_out.read_all(), "\x1b]4;16;?\a\x1b]4;19;?\a\x1b[c");
}

// The terminal's bytes as they come after the question, each write read on its own, with
// keys typed among them.
TEST(TerminalInput, AnswersAreTakenOutOfTheKeysWhereverAndHoweverTheyCome) {
    struct Case {
        const char* what;
        std::vector<std::string> writes;
        std::map<int, std::string> found;
        std::string keys;  // every key, in order
        bool by_bound;     // settled by the bound, after every key: none was held for it
    };
    const Case cases[] = {
        {"answers and DA1 among keys, in one read",
         {"ab" + red + "\x1b\\c\x1b]4;19;rgb:0/0/afaf\a" + da1 + "d"},
         {{16, "rgb:ffff/0000/0000"}, {19, "rgb:0/0/afaf"}},
         "abcd",
         false},
        {"answers cut anywhere between reads, keys between the pieces",
         {"a\x1b]4;1", "6;rgb:ffff/00", "00/0000\x1b", "\\b\x1b", "[?6", "2;c", "c"},
         {{16, "rgb:ffff/0000/0000"}},
         "abc",
         false},
        {"keys' own sequences cut between reads, beside an answer",
         {"\x1b[", "A" + red + "\a", "\x1b", "[A" + da1},
         {{16, "rgb:ffff/0000/0000"}},
         "<up><up>",
         false},
        {"a terminal that answers only DA1", {"q", "\x1b[?62;22c"}, {}, "q", false},
        {"a terminal that answers nothing: keys at once, settled by the bound",
         {"x", "y\x1b[A"},
         {},
         "xy<up>",
         true},
        {"a lone Esc: the Esc key once its time is up, not held to the bound",
         {"z\x1b"},
         {},
         "z<esc>",
         true},
    };
    for (const Case& c : cases) {
        Reader r;
        constexpr Clock::duration bound = 250ms;
        const Instant asked = Clock::now();
        r.reader.ask_palette(r.terminal_out.fds[1], {16, 19}, bound);
        std::thread terminal([&] {
            for (const std::string& bytes : c.writes) {
                r.terminal_in.wait_until_read();  // so each write is a read of its own
                r.terminal_in.write(bytes);
            }
        });
        const Waits got = r.waits(asked, asked + bound + 100ms);
        terminal.join();
        std::string keys = got.events;
        std::erase(keys, '|');
        EXPECT_EQ(keys, c.keys) << c.what;
        EXPECT_EQ(r.reader.palette_found(), c.found) << c.what;
        EXPECT_EQ(got.settled, 1) << c.what;
        if (c.by_bound) {
            EXPECT_EQ(got.events, c.keys + "|") << c.what;
            EXPECT_GE(got.settled_after, bound) << c.what;
            if (!c.keys.empty()) {
                EXPECT_LT(got.first_key_after, bound) << c.what;
            }
        } else {
            EXPECT_LT(got.settled_after, bound) << c.what << ": the DA1 answer did not settle it";
        }
        EXPECT_EQ(r.rings, 0) << c.what;
    }
}

// A slow line: the answers come after the bound. They are still taken out, each reported
// again, until the DA1 answer; after it, bytes are keys as without the question.
TEST(TerminalInput, AnswersAfterTheBoundAreTakenOutUntilTheAttributes) {
    Reader r;
    const Instant asked = Clock::now();
    r.reader.ask_palette(r.terminal_out.fds[1], {16, 19}, 20ms);
    const Waits settled = r.waits(asked, asked + 100ms);
    EXPECT_EQ(settled.events, "|");
    EXPECT_TRUE(r.reader.palette_found().empty());
    r.terminal_in.write("k" + red + "\a");
    const Waits late = r.waits(asked, Clock::now() + 100ms);
    EXPECT_EQ(late.events, "|k");
    EXPECT_EQ(r.reader.palette_found(), (std::map<int, std::string>{{16, "rgb:ffff/0000/0000"}}));
    // The answer's end cut off, then DA1 and a key in the same read.
    r.terminal_in.write("\x1b]4;19;rgb:1/2/3\x1b");
    EXPECT_EQ(r.waits(asked, Clock::now() + 3ms).events, "");
    r.terminal_in.write("\\" + da1 + "m");
    const Waits last = r.waits(asked, Clock::now() + 100ms);
    EXPECT_EQ(last.events, "|m");
    EXPECT_EQ(r.reader.palette_found().size(), 2U);
    // Nothing more is taken out.
    r.terminal_in.write("\x1b");
    EXPECT_EQ(r.waits(asked, Clock::now() + 200ms).events, "<esc>");
    EXPECT_EQ(r.rings, 0);
}

TEST(TerminalInput, TheEndOfInputSettlesTheQuestionAfterTheKeysReadBeforeIt) {
    Reader r;
    r.reader.ask_palette(r.terminal_out.fds[1], {16}, 10s);
    r.terminal_in.write("z\x1b]4;16;rgb:1/2/3\a");
    r.terminal_in.close_writing();
    const Instant start = Clock::now();
    const Waits got = r.waits(start, start + 5s);
    EXPECT_EQ(got.events, "z|.");
    EXPECT_EQ(r.reader.palette_found(), (std::map<int, std::string>{{16, "rgb:1/2/3"}}));
}

TEST(TerminalInput, AQuestionThatCannotBeSentIsSettledAtOnceWithNoAnswers) {
    Reader r;
    r.reader.ask_palette(-1, {16}, 10s);
    r.terminal_in.write("k");
    const Instant start = Clock::now();
    const Waits got = r.waits(start, start + 200ms);
    EXPECT_EQ(got.events, "|k");
    EXPECT_LT(got.settled_after, 1s);
    EXPECT_TRUE(r.reader.palette_found().empty());
}

TEST(TerminalInput, AfterTheQuestionTheBytesAreKeysAsWithoutIt) {
    Reader r;
    r.reader.ask_palette(r.terminal_out.fds[1], {16}, 10s);
    r.terminal_in.write(da1);
    const Instant start = Clock::now();
    EXPECT_EQ(r.waits(start, start + 100ms).events, "|");
    // A lone Esc now goes straight to the decoder.
    r.terminal_in.write("\x1b");
    EXPECT_EQ(r.waits(start, Clock::now() + 200ms).events, "<esc>");
    EXPECT_EQ(r.rings, 0);
}

}  // namespace
}  // namespace kudocard
