// A signal's handler for a while: installed with its flags, and whatever was there before
// (a handler, the default, an ignore) put back after; an inherited ignore kept when asked.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "system/signal_guard.hpp"

namespace kudocard {
namespace {

volatile std::sig_atomic_t last_handler = 0;
extern "C" void first_handler(int) { last_handler = 1; }
extern "C" void second_handler(int) { last_handler = 2; }

struct sigaction current(int signal_number) {
    struct sigaction action {};
    ::sigaction(signal_number, nullptr, &action);
    return action;
}

// What stands for SIGUSR1 before a guard, during it and after it.
TEST(SignalGuard, InstallsForItsLifeAndPutsBackWhatItFound) {
    using Ignored = SignalGuard::Ignored;
    using Handler = void (*)(int);
    struct Case {
        const char* name;
        Handler before;
        Ignored ignored;
        Handler during;  // what stands while the guard lives
    };
    const Case cases[] = {
        {"a handler", first_handler, Ignored::replaced, second_handler},
        {"the default", SIG_DFL, Ignored::replaced, second_handler},
        {"an ignore, replaced", SIG_IGN, Ignored::replaced, second_handler},
        {"an ignore, kept", SIG_IGN, Ignored::kept, SIG_IGN},
        {"a handler, not ignored", first_handler, Ignored::kept, second_handler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::signal(SIGUSR1, c.before);
        {
            const SignalGuard guard(SIGUSR1, second_handler, SA_RESTART, c.ignored);
            EXPECT_EQ(guard.installed(), c.during == second_handler);
            const struct sigaction during = current(SIGUSR1);
            EXPECT_EQ(during.sa_handler, c.during);
            if (guard.installed()) {
                EXPECT_TRUE(during.sa_flags & SA_RESTART);
            }
            if (c.during == second_handler) {
                last_handler = 0;
                ::raise(SIGUSR1);
                EXPECT_EQ(last_handler, 2);
            }
        }
        EXPECT_EQ(current(SIGUSR1).sa_handler, c.before);
        if (c.before == first_handler) {
            ::raise(SIGUSR1);
            EXPECT_EQ(last_handler, 1);
        }
    }
    std::signal(SIGUSR1, SIG_DFL);
}

// Guards kept in a vector, moved as it grows: each puts back its own signal once, and a
// signal that cannot be caught is reported as not installed.
TEST(SignalGuard, MovedGuardsPutBackOnceAndUncatchableSignalsAreReported) {
    std::signal(SIGUSR1, first_handler);
    std::signal(SIGUSR2, SIG_IGN);
    {
        std::vector<SignalGuard> guards;
        for (int s : {SIGUSR1, SIGUSR2, SIGKILL}) guards.emplace_back(s, second_handler);
        EXPECT_TRUE(guards[0].installed());
        EXPECT_TRUE(guards[1].installed());
        EXPECT_FALSE(guards[2].installed());
        EXPECT_EQ(current(SIGUSR1).sa_handler, second_handler);
        EXPECT_EQ(current(SIGUSR2).sa_handler, second_handler);
        const SignalGuard moved(std::move(guards[0]));
        guards.clear();  // the moved-from guard puts nothing back
        EXPECT_EQ(current(SIGUSR1).sa_handler, second_handler);
        EXPECT_EQ(current(SIGUSR2).sa_handler, SIG_IGN);
    }
    EXPECT_EQ(current(SIGUSR1).sa_handler, first_handler);
    std::signal(SIGUSR1, SIG_DFL);
    std::signal(SIGUSR2, SIG_DFL);
}

}  // namespace
}  // namespace kudocard
