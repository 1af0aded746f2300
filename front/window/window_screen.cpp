#include "front/window/window_screen.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "front/device_unavailable.hpp"
#include "picture/frame_change.hpp"

namespace kudocard {

namespace {

constexpr int default_window_width = 640;
constexpr int default_window_height = 480;
// The colour adapter blinks its cursor every 16 frames of 60 Hz: on for 267 ms, off for 267 ms.
constexpr auto blink_half_period = std::chrono::milliseconds(267);

std::string sdl_error() {
    std::string message = SDL_GetError();
    std::replace(message.begin(), message.end(), '\n', ' ');
    return message.empty() ? "unknown error" : message;
}

// True for an OpenGL renderer that Mesa runs on the CPU (as under Xvfb or without a
// graphics driver): there SDL's own software renderer draws the same picture at a fraction
// of the cost, which matters because the blinking mark redraws the window four times a second.
bool renders_on_cpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 ||
        !std::string_view(info.name).starts_with("opengl"))
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned gl_renderer = 0x1F01;
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get_string ? get_string(gl_renderer) : nullptr;
    if (!name) return false;
    const std::string_view gl(reinterpret_cast<const char*>(name));
    return gl.find("llvmpipe") != gl.npos || gl.find("softpipe") != gl.npos ||
           gl.find("swrast") != gl.npos || gl.find("Software") != gl.npos;
}

// The window's renderer: the one SDL picks (or the user names in SDL_RENDER_DRIVER), unless
// that is OpenGL done on the CPU, then the software renderer writing straight to the window.
SDL_Renderer* create_renderer(SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer && !SDL_GetHint(SDL_HINT_RENDER_DRIVER) && renders_on_cpu(renderer)) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    if (!renderer) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    return renderer;
}

// SDL falls back on drivers that show nothing (offscreen, dummy) when there is no display:
// unless the user names a driver, only those of a display that is there are tried.
void choose_video_drivers() {
    if (SDL_getenv("SDL_VIDEODRIVER")) return;
    std::string drivers;
    const char* x11 = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    if (x11 && *x11) drivers = "x11";
    if (wayland && *wayland) drivers += drivers.empty() ? "wayland" : ",wayland";
    // Nothing to try: a name no driver has, so that SDL_Init fails.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.empty() ? "none" : drivers.c_str());
}

std::string no_display_message() {
    if (SDL_getenv("SDL_VIDEODRIVER")) return "cannot open a window: " + sdl_error();
    const char* x11 = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    std::string message = "cannot open a window: ";
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return message + "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    message += "no display could be opened (";
    if (x11 && *x11) message += std::string("DISPLAY=") + x11;
    if (wayland && *wayland)
        message += std::string(x11 && *x11 ? ", " : "") + "WAYLAND_DISPLAY=" + wayland;
    return message + ")";
}

}  // namespace

SdlVideo::SdlVideo() {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, "KUDOCARD");
    // The program's own handlers end it on SIGINT and SIGTERM, as in the terminal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    choose_video_drivers();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw DeviceUnavailable(no_display_message());
}

WindowScreen::WindowScreen() {
    // Hidden until its renderer is made: SDL makes the window anew for a renderer that needs
    // another kind (OpenGL, then the software one), and a shown window would appear, vanish
    // and appear again, a different window each time to the desktop.
    window_.reset(SDL_CreateWindow("KUDOCARD", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   default_window_width, default_window_height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
    if (window_) renderer_.reset(create_renderer(window_.get()));
    if (!renderer_) throw DeviceUnavailable("cannot open a window: " + sdl_error());
    SDL_SetWindowMinimumSize(window_.get(), 320, 240);
    SDL_ShowWindow(window_.get());
    SDL_StartTextInput();
}

void WindowScreen::present(const Display& display) {
    const FrameChange change = frame_change(shown_, display);
    if (!change.any()) return;

    if (change.picture) picture_ = paint_picture(display);
    shown_ = display;
    // A mark that appears or moves shows at once and starts its blink afresh.
    if (change.mark) blink_start_ = Clock::now();
    update_texture();
    redraw();
}

bool WindowScreen::mark_lit(Instant at) const {
    if (!shown_ || !shown_->mark.shown) return false;
    return ((at - blink_start_) / blink_half_period) % 2 == 0;
}

std::optional<Instant> WindowScreen::next_blink(Instant now) const {
    if (!shown_ || !shown_->mark.shown) return std::nullopt;
    const auto halves = (now - blink_start_) / blink_half_period;
    return blink_start_ + (halves + 1) * blink_half_period;
}

void WindowScreen::blink(Instant now) {
    if (!shown_ || mark_lit(now) == mark_on_screen_) return;
    update_texture();
    redraw();
}

void WindowScreen::remake_texture(bool device_lost) {
    if (device_lost) {
        (void)texture_.release();  // gone with the device
        texture_width_ = 0;
    }
    update_texture();
    redraw();
}

void WindowScreen::switch_full_screen() {
    const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                      SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void WindowScreen::update_texture() {
    if (!shown_) return;
    if (!texture_ || texture_width_ != picture_.width) {
        texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, picture_.width,
                                         picture_.height));
        texture_width_ = texture_ ? picture_.width : 0;
        if (!texture_) return;
    }
    mark_on_screen_ = mark_lit(Clock::now());
    std::vector<std::uint32_t> shaded;
    if (mark_on_screen_) {
        Picture marked = picture_;
        paint_mark(*shown_, marked);
        shaded = shade_pixels(marked);
    } else {
        shaded = shade_pixels(picture_);
    }
    SDL_UpdateTexture(texture_.get(), nullptr, shaded.data(),
                      picture_.width * static_cast<int>(sizeof(std::uint32_t)));
}

// Draws the texture into the largest 4:3 rectangle that fits the window, black around it.
void WindowScreen::redraw() {
    SDL_Renderer* const renderer = renderer_.get();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    if (texture_ && w > 0 && h > 0) {
        SDL_Rect target{0, 0, w, h};
        if (w * 3 > h * 4) {
            target.w = h * 4 / 3;
            target.x = (w - target.w) / 2;
        } else {
            target.h = w * 3 / 4;
            target.y = (h - target.h) / 2;
        }
        SDL_RenderCopy(renderer, texture_.get(), nullptr, &target);
    }
    SDL_RenderPresent(renderer);
}

}  // namespace kudocard
