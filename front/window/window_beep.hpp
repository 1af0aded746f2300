// The window's beep: a short square tone through SDL audio. The sound device is open only
// while a beep sounds: an open device's thread wakes many times a second even when silent.
#pragma once

#include <SDL.h>

#include <optional>

#include "console/device.hpp"

namespace kudocard {

class WindowBeep {
public:
    WindowBeep() = default;
    ~WindowBeep();
    WindowBeep(const WindowBeep&) = delete;
    WindowBeep& operator=(const WindowBeep&) = delete;

    void beep();                             // one at a time: a held key does not pile them up
    void close_when_quiet(Instant now);      // the device, once its tone has been played
    std::optional<Instant> ends_at() const;  // while the device is open

private:
    void open();

    SDL_AudioDeviceID audio_ = 0;
    bool audio_missing_ = false;  // no sound device: the beep is silence
    Instant beep_ends_{};         // when the tone queued last has been played
};

}  // namespace kudocard
