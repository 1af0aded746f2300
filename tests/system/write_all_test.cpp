// Writing whole: every byte in order through partial writes, interrupted writes and waits for
// room; failures by their errno; a stop that ends a wait for room nobody makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "system/signal_guard.hpp"
#include "system/write_all.hpp"

namespace kudocard {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    int fds[2] = {-1, -1};
    explicit Pipe(int flags = O_CLOEXEC) {
        if (::pipe2(fds, flags) != 0) throw std::runtime_error("pipe2");
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);  // the smallest: every large write is partial
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void close_read_end() {
        ::close(fds[0]);
        fds[0] = -1;
    }
};

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
    return text;
}

// Reads fd to its end, a little at a time and slowly at first, so the writer meets a full pipe.
std::string read_slowly(int fd) {
    std::string got;
    char buffer[1000];
    for (int round = 0;; ++round) {
        if (round < 20) std::this_thread::sleep_for(2ms);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

extern "C" void count_signal(int) {}

// A megabyte through a 4 KiB pipe, whose reader is slow: a blocking descriptor whose writes
// are interrupted by signals (no SA_RESTART), and one that does not block (waits for room).
TEST(WriteAll, EveryByteArrivesInOrderThroughPartialInterruptedAndWaitingWrites) {
    struct Case {
        const char* name;
        int flags;
        bool interrupted;
    };
    const Case cases[] = {
        {"blocking", O_CLOEXEC, false},
        {"blocking, interrupted", O_CLOEXEC, true},
        {"not blocking", O_CLOEXEC | O_NONBLOCK, false},
        {"not blocking, interrupted", O_CLOEXEC | O_NONBLOCK, true},
    };
    const SignalGuard handler(SIGUSR1, count_signal);  // no SA_RESTART: writes see EINTR
    ASSERT_TRUE(handler.installed());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe(c.flags);
        if (c.flags & O_NONBLOCK) ::fcntl(pipe.fds[0], F_SETFL, 0);  // the reader blocks
        const std::string text = pattern(1 << 20);
        std::string got;
        std::thread reader([&] { got = read_slowly(pipe.fds[0]); });
        std::atomic<bool> done{false};
        std::thread interrupter;
        if (c.interrupted) {
            const pthread_t writer = ::pthread_self();
            interrupter = std::thread([&, writer] {
                while (!done) {
                    ::pthread_kill(writer, SIGUSR1);
                    std::this_thread::sleep_for(1ms);
                }
            });
        }
        std::size_t told = 0;
        const int error = write_all(pipe.fds[1], text.data(), text.size(),
                                    WriteWatch{-1, nullptr, [&](std::size_t n) { told += n; }});
        done = true;
        if (interrupter.joinable()) interrupter.join();
        ::close(pipe.fds[1]);
        pipe.fds[1] = -1;
        reader.join();
        EXPECT_EQ(error, 0);
        EXPECT_EQ(told, text.size());
        EXPECT_TRUE(got == text) << got.size() << " bytes of " << text.size();
    }
}

// A write that cannot be made gives its errno; nothing is retried for ever.
TEST(WriteAll, FailuresGiveTheirErrno) {
    const SignalGuard no_sigpipe(SIGPIPE, SIG_IGN);
    Pipe unread;
    unread.close_read_end();
    EXPECT_EQ(write_all(unread.fds[1], "page", 4), EPIPE);
    EXPECT_EQ(write_all(-1, "page", 4), EBADF);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(write_all(full, "page", 4), ENOSPC);
    ::close(full);
    EXPECT_EQ(write_all(-1, "", 0), 0);  // nothing to write: nothing is tried
}

// A pipe nobody reads, written without blocking: the wait for room ends when the wake
// descriptor is made readable and go_on says stop; the bytes written before are told.
TEST(WriteAll, AStopEndsTheWaitForRoom) {
    Pipe pipe(O_CLOEXEC | O_NONBLOCK);
    Pipe wake(O_CLOEXEC | O_NONBLOCK);
    const std::string text = pattern(1 << 20);
    std::size_t told = 0;
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
        [[maybe_unused]] const ssize_t n = ::write(wake.fds[1], "x", 1);
    });
    const int error = write_all(
        pipe.fds[1], text.data(), text.size(),
        WriteWatch{wake.fds[0], [&] { return !stop.load(); }, [&](std::size_t n) { told += n; }});
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(error, ECANCELED);
    EXPECT_GT(told, 0u);
    EXPECT_LT(told, text.size());
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace kudocard
