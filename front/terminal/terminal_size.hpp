// The terminal's size watched: SIGWINCH, which ncurses would handle only in its own key
// reading, wakes the device's wait instead, through a descriptor that a wait polls.
#pragma once

#include <optional>

#include "system/signal_guard.hpp"

namespace kudocard {

class SizeWatch {
public:
    SizeWatch();  // watching from here on; a machine out of descriptors watches nothing
    ~SizeWatch();
    SizeWatch(const SizeWatch&) = delete;
    SizeWatch& operator=(const SizeWatch&) = delete;

    // Readable once the terminal has changed its size (-1 while nothing is watched): a wait
    // that polls it cannot miss a change that comes just before it begins.
    int fd() const { return pipe_[0]; }
    // Whether the terminal changed its size since the last look.
    bool changed();

private:
    int pipe_[2] = {-1, -1};
    std::optional<SignalGuard> handler_;
};

}  // namespace kudocard
