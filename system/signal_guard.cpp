/*
 * Saves a signal's current action before replacing it, and restores it on destruction only if the
 * replacement succeeded.
 */
#include "system/signal_guard.hpp"

namespace kudocard {

SignalGuard::SignalGuard(int signal_number, void (*handler)(int), int flags, Ignored ignored)
    : signal_number_(signal_number) {
    if (::sigaction(signal_number, nullptr, &previous_) != 0) return;
    if (previous_.sa_handler == SIG_IGN && ignored == Ignored::kept) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    installed_ = ::sigaction(signal_number, &action, nullptr) == 0;
}

SignalGuard::~SignalGuard() {
    if (installed_) ::sigaction(signal_number_, &previous_, nullptr);
}

SignalGuard::SignalGuard(SignalGuard&& other) noexcept
    : signal_number_(other.signal_number_),
      installed_(other.installed_),
      previous_(other.previous_) {
    // Only the new guard may restore; otherwise destroying the moved-from one, as when a vector
    // grows, would remove the handler early.
    other.installed_ = false;
}

}  // namespace kudocard
