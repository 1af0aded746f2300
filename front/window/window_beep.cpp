/*
 * Opens the sound device on demand, queues one tone on it and leaves the closing to a later call.
 * beep() sets the end time that ends_at() gives the event loop to wake at and close_when_quiet()
 * checks. After one failed open, later beeps do nothing.
 */
#include "front/window/window_beep.hpp"

#include <chrono>
#include <vector>

namespace kudocard {

namespace {

constexpr int beep_rate = 22050;  // samples a second
constexpr int beep_hertz = 800;
constexpr int beep_samples = beep_rate / 10;  // 100 ms
constexpr Sint16 beep_level = 4000;

}  // namespace

WindowBeep::~WindowBeep() {
    if (audio_ != 0) SDL_CloseAudioDevice(audio_);
}

void WindowBeep::open() {
    if (audio_ != 0 || audio_missing_) return;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        audio_missing_ = true;
        return;
    }
    SDL_AudioSpec want{};
    want.freq = beep_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    SDL_AudioSpec have{};
    // The last 0 allows no changes, so SDL converts where the hardware differs and the tone can
    // count on beep_rate.
    audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_ == 0) {
        audio_missing_ = true;
        return;
    }
    SDL_PauseAudioDevice(audio_, 0);
}

void WindowBeep::close_when_quiet(Instant now) {
    // An empty queue is not enough: the last samples may still be in the device's buffer.
    if (audio_ == 0 || now < beep_ends_ || SDL_GetQueuedAudioSize(audio_) > 0) return;
    SDL_CloseAudioDevice(audio_);
    audio_ = 0;
}

std::optional<Instant> WindowBeep::ends_at() const {
    if (audio_ == 0) return std::nullopt;
    return beep_ends_;
}

void WindowBeep::beep() {
    open();
    if (audio_ == 0) return;
    if (SDL_GetQueuedAudioSize(audio_) > 0) return;
    // The device plays what is queued, then a little of its own buffer of silence.
    beep_ends_ = Clock::now() + std::chrono::milliseconds(1000 * beep_samples / beep_rate + 100);
    std::vector<Sint16> tone(beep_samples);
    // Integer division counts half waves: i * 1600 / 22050 is 0 up to i = 13 and 1 from 14, where
    // the sign flips.
    for (int i = 0; i < beep_samples; ++i)
        tone[static_cast<std::size_t>(i)] = (i * 2 * beep_hertz / beep_rate) % 2 == 0
                                                ? beep_level
                                                : static_cast<Sint16>(-beep_level);
    SDL_QueueAudio(audio_, tone.data(), static_cast<Uint32>(tone.size() * sizeof(Sint16)));
}

}  // namespace kudocard
