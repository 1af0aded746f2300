// The list read twice: a file from its start again, standard input through a bounded spool
// whose second reading gives the same bytes, a bound that says how to raise it, and a single
// reading (a check alone) that copies nothing however much comes.
#include "system/list_input.hpp"

#include <signal.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "system/signal_guard.hpp"

namespace kudocard {
namespace {

// Standard input replaced by a pipe that a thread fills with bytes, for as long as it lives.
class PipedStdin {
public:
    explicit PipedStdin(std::string bytes) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;  // the reader has gone
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~PipedStdin() {
        ::dup2(saved_, STDIN_FILENO);  // the read end goes: a writer still writing stops
        ::close(saved_);
        writer_.join();
    }

private:
    int saved_ = -1;
    std::thread writer_;
};

// Everything a reading gives, or the reason it stopped.
std::string read_whole(ListInput& input, std::string& why) {
    std::vector<char> buffer(4096);
    std::string all;
    for (;;) {
        std::size_t got = 0;
        why = input.read(buffer, got);
        if (!why.empty() || got == 0) return all;
        all.append(buffer.data(), got);
    }
}

std::string text_of(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += "row " + std::to_string(i) + "\n";
    text.resize(size);
    return text;
}

TEST(ListInput, AFileIsReadAgainFromItsStart) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kudocard-list-input-" + std::to_string(::getpid()) + ".csv");
    const std::string text = text_of(100000);
    std::ofstream(path, std::ios::binary) << text;
    ListInput input(10, true);  // a file needs no spool, whatever its bound
    ASSERT_EQ(input.open(path.string()), "");
    EXPECT_EQ(input.size(), text.size());
    std::string why;
    EXPECT_EQ(read_whole(input, why), text);
    EXPECT_EQ(why, "");
    EXPECT_TRUE(input.is_read_from(path.string()));
    ASSERT_EQ(input.rewind(), "");
    EXPECT_EQ(read_whole(input, why), text);
    // Edited in place after the check: the second reading is refused, not printed unseen.
    // A row added, and one changed in place with the size the same.
    for (const bool same_size : {false, true}) {
        ListInput edited(10, true);
        ASSERT_EQ(edited.open(path.string()), "");
        read_whole(edited, why);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new modification time
        if (same_size) std::ofstream(path, std::ios::binary) << "wor" << text.substr(3);
        else std::ofstream(path, std::ios::binary | std::ios::app) << "row 1\n";
        EXPECT_EQ(edited.rewind(), "it changed after it was checked") << same_size;
    }
    std::filesystem::remove(path);
}

TEST(ListInput, StandardInputIsSpooledForItsSecondReadingWithinTheBound) {
    struct Case {
        std::size_t bytes, bound;
        bool read_twice;
        bool fits;
    };
    const Case cases[] = {
        {300000, 1 << 20, true, true},  // spooled whole
        {300000, 300000, true, true},   // exactly the bound
        {300001, 300000, true, false},  // one byte past it: refused
        {3000000, 1000, false, true},   // read once: nothing copied, no bound
    };
    const SignalGuard no_sigpipe(SIGPIPE, SIG_IGN);  // a refused list is not read to its end
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, bound " + std::to_string(c.bound));
        const std::string text = text_of(c.bytes);
        PipedStdin piped(text);
        ListInput input(c.bound, c.read_twice);
        ASSERT_EQ(input.open("-"), "");
        EXPECT_EQ(input.size(), 0u);
        std::string why;
        const std::string first = read_whole(input, why);
        if (!c.fits) {
            EXPECT_NE(why.find("--spool-size raises it"), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(why, "");
        EXPECT_EQ(first, text);
        if (!c.read_twice) continue;
        ASSERT_EQ(input.rewind(), "");
        EXPECT_EQ(read_whole(input, why), text);
        EXPECT_EQ(why, "");
    }
}

TEST(ListInput, SizesAreSaidAsAPersonWould) {
    EXPECT_EQ(size_text(512ULL << 20), "512 MiB");
    EXPECT_EQ(size_text(2ULL << 30), "2 GiB");
    EXPECT_EQ(size_text(1000), "1000 bytes");
}

}  // namespace
}  // namespace kudocard
