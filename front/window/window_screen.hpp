// The window's picture: SDL's video, the window, its renderer and the texture that holds the
// display at its own size (320 x 200, or 640 x 200 for 80 columns), scaled without smoothing
// into the largest 4:3 rectangle that fits the window, as the PC's monitor showed both. The
// texture is updated only when a presented frame differs from the last one, or when the
// blinking cursor mark turns on or off.
#pragma once

#include <SDL.h>

#include <memory>
#include <optional>

#include "console/device.hpp"
#include "console/display.hpp"
#include "picture/window_picture.hpp"

namespace kudocard {

// SDL's video, from SDL_Init to SDL_Quit: what else the window holds of SDL goes before it.
class SdlVideo {
public:
    SdlVideo();  // throws DeviceUnavailable, saying why there is no display
    ~SdlVideo() { SDL_Quit(); }
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
};

class WindowScreen {
public:
    WindowScreen();  // the window shown, empty; throws DeviceUnavailable
    SDL_Window* window() const { return window_.get(); }

    void present(const Display& display);
    // While the mark is shown: when it next turns on or off, and the redraw when it has.
    std::optional<Instant> next_blink(Instant now) const;
    void blink(Instant now);
    void redraw();  // the window exposed or resized: the texture drawn again
    // The renderer's textures are gone (device_lost) or their contents are: made again.
    void remake_texture(bool device_lost);
    void switch_full_screen();

private:
    bool mark_lit(Instant at) const;
    void update_texture();

    struct Destroy {
        void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
        void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
        void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
    };
    SdlVideo video_;  // first made, last gone
    std::unique_ptr<SDL_Window, Destroy> window_;
    std::unique_ptr<SDL_Renderer, Destroy> renderer_;
    std::unique_ptr<SDL_Texture, Destroy> texture_;
    int texture_width_ = 0;

    std::optional<Display> shown_;  // the last frame presented
    Picture picture_;               // its picture without the mark
    Instant blink_start_{};         // when the mark last appeared or moved
    bool mark_on_screen_ = false;   // whether the texture now holds the mark
};

}  // namespace kudocard
