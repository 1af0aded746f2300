// The program's ends by signal: the wait that cannot miss an ending signal, the end as killed
// by it, and the fault handler's give-back. Each case runs in a child process, as the handlers
// are the process's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "system/end_signals.hpp"

namespace kudocard {
namespace {

using namespace std::chrono_literals;

// Runs body in a child process; its exit status (or 128 + the signal that killed it).
template <typename F>
int in_child(F&& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The wait for a descriptor with nothing to read, 5 s at most, under four conditions: an
// ending signal taken before the wait started (as between a check of the signal's flag and
// the wait), one during the wait, a signal that does not end the program, and none.
TEST(EndSignals, TheWaitEndsAtOnceOnAnEndingSignalWheneverItCame) {
    enum class When { before_the_wait, during_the_wait, other_signal, none };
    struct Case {
        When when;
        WaitOutcome outcome;
        std::chrono::milliseconds at_least, at_most;
    };
    const Case cases[] = {
        {When::before_the_wait, WaitOutcome::ended, 0ms, 100ms},
        {When::during_the_wait, WaitOutcome::ended, 150ms, 400ms},
        {When::other_signal, WaitOutcome::nothing, 150ms, 400ms},  // interrupted, not ended
        {When::none, WaitOutcome::nothing, 300ms, 600ms},
    };
    for (const Case& c : cases) {
        const int status = in_child([&] {
            const EndSignals signals;
            std::signal(SIGWINCH, [](int) {});
            int never[2];
            if (::pipe(never) != 0) return 10;
            if (c.when == When::before_the_wait) ::raise(SIGTERM);
            std::thread sender;
            if (c.when == When::during_the_wait || c.when == When::other_signal) {
                const pthread_t waiter = ::pthread_self();
                const int signal_number = c.when == When::other_signal ? SIGWINCH : SIGTERM;
                sender = std::thread([=] {
                    std::this_thread::sleep_for(200ms);
                    ::pthread_kill(waiter, signal_number);
                });
            }
            const auto start = std::chrono::steady_clock::now();
            const WaitOutcome outcome = wait_readable(never[0], c.when == When::none ? 400 : 5000);
            const auto took = std::chrono::steady_clock::now() - start;
            if (sender.joinable()) sender.join();
            if (outcome != c.outcome) return 1;
            if (took < c.at_least || took > c.at_most) return 2;
            if ((end_signal() == SIGTERM) != (c.outcome == WaitOutcome::ended)) return 3;
            return 0;
        });
        EXPECT_EQ(status, 0) << "case " << static_cast<int>(c.when)
                             << " (1: outcome, 2: time, 3: signal recorded)";
    }
}

// The end as killed by the ending signal that came: by the signal itself, whatever handler or
// disposition it had; by the exit status a shell would give when the signal is blocked.
TEST(EndSignals, TheProgramEndsAsKilledByTheSignal) {
    enum class Before { handled, ignored, blocked };
    struct Case {
        Before before;
        int signal_number;
        bool killed;  // by the signal, or else an exit with 128 + its number
    };
    const Case cases[] = {
        {Before::handled, SIGTERM, true},
        {Before::ignored, SIGHUP, true},
        {Before::blocked, SIGUSR1, false},
    };
    for (const Case& c : cases) {
        const pid_t child = ::fork();
        if (child == 0) {
            const EndSignals signals;
            if (c.before == Before::ignored) std::signal(c.signal_number, SIG_IGN);
            if (c.before == Before::blocked) {
                sigset_t just;
                sigemptyset(&just);
                sigaddset(&just, c.signal_number);
                ::sigprocmask(SIG_BLOCK, &just, nullptr);
            }
            end_as_killed_by(c.signal_number);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
                << strsignal(c.signal_number) << ": status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal_number)
                << strsignal(c.signal_number) << ": status " << status;
        }
    }
}

// A fault: the handler writes the give-back bytes to the terminal's descriptor (here a
// pipe), then the program dies of the fault's own signal. The give-back last set is the one
// written, whole, however long a terminal's palette made it.
TEST(EndSignals, AFaultGivesTheTerminalBackThenKillsTheProgram) {
    std::string palette;
    for (int entry = 0; entry < 16; ++entry)
        palette += "\x1b]4;" + std::to_string(entry) + ";" + std::string(64, 'c') + "\x1b\\";
    const std::string last = palette + "\x1b[?1049lgiven back";
    for (int fault : {SIGILL, SIGTRAP, SIGSYS, SIGSEGV}) {
        int back[2];
        ASSERT_EQ(::pipe(back), 0);
        const int status = in_child([&] {
            ::close(back[0]);
            EndSignals signals;
            termios modes{};
            signals.set_fault_restore(back[1], modes, "\x1b[?1049lan earlier give-back");
            signals.set_fault_restore(back[1], modes, "\x1b[?1049lanother");
            signals.set_fault_restore(back[1], modes, last);
            ::raise(fault);
            return 0;  // not reached: the fault's signal ends the child
        });
        ::close(back[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(back[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(back[0]);
        EXPECT_EQ(status, 128 + fault) << strsignal(fault);
        EXPECT_EQ(text, last) << strsignal(fault);
    }
}

}  // namespace
}  // namespace kudocard
