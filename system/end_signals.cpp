#include "system/end_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace kudocard {
namespace {

// The handlers' state: what a signal handler may touch is global by nature.
volatile std::sig_atomic_t recorded_signal = 0;
int wake_pipe[2] = {-1, -1};

struct FaultRestore {
    int fd = -1;
    termios modes{};
    char bytes[512] = {};
    std::size_t length = 0;
};
FaultRestore fault_restore;
std::atomic<bool> fault_restore_set{false};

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
    if (fault_restore_set.load()) {
        ::tcsetattr(fault_restore.fd, TCSANOW, &fault_restore.modes);
        [[maybe_unused]] const ssize_t n =
            ::write(fault_restore.fd, fault_restore.bytes, fault_restore.length);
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
    fault_restore_set = false;
    fault_restore.fd = fd;
    fault_restore.modes = modes;
    fault_restore.length = std::min(bytes.size(), sizeof fault_restore.bytes);
    std::memcpy(fault_restore.bytes, bytes.data(), fault_restore.length);
    fault_restore_set = true;
}

void EndSignals::forget_fault_restore() { fault_restore_set = false; }

int end_signal() { return recorded_signal; }

int end_signal_fd() { return wake_pipe[0]; }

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
