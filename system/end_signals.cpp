#include "system/end_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace kudocard {
namespace {

// The handlers' state: what a signal handler may touch is global by nature.
volatile std::sig_atomic_t recorded_signal = 0;
int wake_pipe[2] = {-1, -1};

// Room for a terminal's whole give-back: its modes' strings, and sixteen palette entries at
// the longest colour a terminal's answer may give (64 bytes, some 75 with the sequence).
struct FaultRestore {
    int fd = -1;
    termios modes{};
    char bytes[4096] = {};
    std::size_t length = 0;
};
// Two, so that a new give-back is made whole in the one not in use and then put in use at
// once: a fault while it is made still finds the one before.
FaultRestore fault_restores[2];
std::atomic<const FaultRestore*> fault_restore{nullptr};

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

extern "C" void on_ending_signal(int signal_number) {
    const int saved_errno = errno;
    if (recorded_signal == 0) recorded_signal = signal_number;
    if (wake_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    }
    errno = saved_errno;
}

// The handler was reset to the default on entry (SA_RESETHAND); the signal raised again is
// delivered when the handler returns, and a real fault recurs as the instruction runs again.
extern "C" void on_fault_signal(int signal_number) {
    if (const FaultRestore* restore = fault_restore.load()) {
        ::tcsetattr(restore->fd, TCSANOW, &restore->modes);
        [[maybe_unused]] const ssize_t n = ::write(restore->fd, restore->bytes, restore->length);
    }
    ::raise(signal_number);
}

}  // namespace

// Every signal that ends the process by default and is no fault.
std::vector<int> ending_signals() {
    std::vector<int> list = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                             SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                             SIGXFSZ, SIGPIPE, SIGIO,     SIGPWR,  SIGSTKFLT};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
    return list;
}

EndSignals::EndSignals() {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    // No SA_RESTART: a signal interrupts a wait in poll. An ending signal ignored by whoever
    // started the program stays ignored (nohup).
    const std::vector<int> endings = ending_signals();
    handlers_.reserve(endings.size() + std::size(fault_signals));
    for (int s : endings)
        handlers_.emplace_back(s, on_ending_signal, 0, SignalGuard::Ignored::kept);
    for (int s : fault_signals) handlers_.emplace_back(s, on_fault_signal, SA_RESETHAND);
}

EndSignals::~EndSignals() { forget_fault_restore(); }

void EndSignals::set_fault_restore(int fd, const termios& modes, std::string bytes) {
    FaultRestore& next = fault_restores[fault_restore.load() == &fault_restores[0] ? 1 : 0];
    next.fd = fd;
    next.modes = modes;
    next.length = std::min(bytes.size(), sizeof next.bytes);
    std::memcpy(next.bytes, bytes.data(), next.length);
    fault_restore.store(&next);
}

void EndSignals::forget_fault_restore() { fault_restore.store(nullptr); }

int end_signal() { return recorded_signal; }

int end_signal_fd() { return wake_pipe[0]; }

void end_as_killed_by(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}

WaitOutcome wait_readable(int fd, int timeout_ms, int also_fd) {
    pollfd watch[3] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}, {also_fd, POLLIN, 0}};
    const int ready = ::poll(watch, also_fd >= 0 ? 3 : 2, timeout_ms);
    if (recorded_signal != 0 || (ready > 0 && (watch[1].revents & POLLIN)))
        return WaitOutcome::ended;
    if (ready < 0) return errno == EINTR ? WaitOutcome::nothing : WaitOutcome::failed;
    if (ready == 0) return WaitOutcome::nothing;
    return WaitOutcome::ready;
}

}  // namespace kudocard
