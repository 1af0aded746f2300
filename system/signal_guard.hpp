// One signal's handler for as long as a guard lives; the action it found is put back after.
#pragma once

#include <signal.h>

namespace kudocard {

class SignalGuard {
public:
    // A signal that whoever started the program made it ignore (nohup, a background job) is
    // left ignored when asked: Ignored::kept.
    enum class Ignored : bool { replaced, kept };

    // flags: sigaction's sa_flags (SA_RESTART, SA_RESETHAND...); the mask is empty.
    SignalGuard(int signal_number, void (*handler)(int), int flags = 0,
                Ignored ignored = Ignored::replaced);
    ~SignalGuard();
    SignalGuard(SignalGuard&& other) noexcept;
    SignalGuard& operator=(SignalGuard&&) = delete;
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    // False when the handler was not installed: the signal was ignored and kept so, or the
    // signal cannot be caught.
    bool installed() const { return installed_; }

private:
    int signal_number_;
    bool installed_ = false;
    struct sigaction previous_ {};
};

}  // namespace kudocard
