// How a front end ends on a signal.
//
// Two kinds of signal end the program:
// - Ending signals: SIGINT, SIGTERM, SIGHUP, SIGQUIT and every other signal whose default
//   action ends the process and that is no fault of the program's own (SIGUSR1, SIGALRM,
//   SIGXCPU, SIGPIPE, the real-time signals, ...). The first one is recorded and the wake
//   descriptor becomes readable; the device's wait then reports the end of input, the
//   program unwinds and gives its display back, and main ends as killed by the signal
//   (end_as_killed_by).
// - Faults: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS and SIGABRT. Nothing can be
//   trusted to unwind: the handler puts the terminal back with the few calls that are safe
//   in a signal handler (the modes found at the start, the bytes that leave the program's
//   screen), then the program dies of the signal.
#pragma once

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

#include "system/signal_guard.hpp"

namespace kudocard {

// Installs the handlers for as long as it lives, and puts back the ones it found.
class EndSignals {
public:
    EndSignals();
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // What a fault's handler does before the program dies: the terminal modes to set on fd
    // and the bytes to write to it. Kept until forget_fault_restore() or the destructor.
    void set_fault_restore(int fd, const termios& modes, std::string bytes);
    void forget_fault_restore();

private:
    std::vector<SignalGuard> handlers_;
};

// Every signal that ends the process by default and is no fault (the first kind above).
std::vector<int> ending_signals();

// The ending signal that came, 0 while none has.
int end_signal();

// Ends the process as killed by the signal: its default action back, the signal raised again.
// A signal blocked here is not delivered; the process then exits with 128 + its number, the
// status a shell gives a process killed by it.
[[noreturn]] void end_as_killed_by(int signal_number);

// Readable from the moment an ending signal has come: a wait that polls it cannot miss a
// signal that arrives just before it starts. -1 while no EndSignals lives.
int end_signal_fd();

enum class WaitOutcome : std::uint8_t { ready, ended, nothing, failed };

// Waits until fd (or also_fd, where not -1) is readable or has hung up, an ending signal has
// come, or the time is up (timeout_ms < 0: no time limit); nothing also after another signal
// interrupted it. The ending signal wins over a ready fd.
WaitOutcome wait_readable(int fd, int timeout_ms, int also_fd = -1);

}  // namespace kudocard
