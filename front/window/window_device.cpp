// The window device: the display shown in an SDL window, keys from SDL's key and text
// events, the beep through SDL audio.
//
// The texture holds the display at its own size (320 x 200, or 640 x 200 for 80 columns)
// and is scaled without smoothing into the largest 4:3 rectangle that fits the window, as
// the PC's monitor showed both. It is updated only when a presented frame differs from the
// last one, or when the blinking cursor mark turns on or off.
#include "front/window/window_device.hpp"

#include <SDL.h>
#include <SDL_syswm.h>  // brings Xlib's names: one of them is the program's too
#undef KeyPress

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "keyboard/key_table.hpp"
#include "system/module.hpp"
#include "picture/frame_change.hpp"
#include "picture/window_picture.hpp"

namespace kudocard {

namespace {

constexpr int default_window_width = 640;
constexpr int default_window_height = 480;
// The colour adapter blinks its cursor every 16 frames of 60 Hz: on for 267 ms, off for 267 ms.
constexpr auto blink_half_period = std::chrono::milliseconds(267);

// How long a typed letter waits for a combining accent in the next text event, as long as
// a terminal gives the rest of a sequence.
constexpr auto accent_time = std::chrono::milliseconds(25);

constexpr int beep_rate = 22050;  // samples a second
constexpr int beep_hertz = 800;
constexpr int beep_samples = beep_rate / 10;  // 100 ms
constexpr Sint16 beep_level = 4000;

std::string sdl_error() {
    std::string message = SDL_GetError();
    std::replace(message.begin(), message.end(), '\n', ' ');
    return message.empty() ? "unknown error" : message;
}

// The key table's name for a key, by its place on the keyboard; empty for keys the table
// does not have.
std::string_view key_name(SDL_Scancode code) {
    static constexpr std::string_view letters[26] = {
        "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
        "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
        "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
    static constexpr std::string_view digits[10] = {"Digit1", "Digit2", "Digit3", "Digit4",
                                                    "Digit5", "Digit6", "Digit7", "Digit8",
                                                    "Digit9", "Digit0"};
    static constexpr std::string_view function_keys[12] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                           "F7", "F8", "F9", "F10", "F11", "F12"};
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return letters[code - SDL_SCANCODE_A];
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_0) return digits[code - SDL_SCANCODE_1];
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12)
        return function_keys[code - SDL_SCANCODE_F1];
    switch (code) {
    case SDL_SCANCODE_ESCAPE: return "Escape";
    case SDL_SCANCODE_BACKSPACE: return "Backspace";
    case SDL_SCANCODE_TAB: return "Tab";
    case SDL_SCANCODE_RETURN: return "Enter";
    case SDL_SCANCODE_KP_ENTER: return "NumpadEnter";
    case SDL_SCANCODE_UP: return "ArrowUp";
    case SDL_SCANCODE_DOWN: return "ArrowDown";
    case SDL_SCANCODE_LEFT: return "ArrowLeft";
    case SDL_SCANCODE_RIGHT: return "ArrowRight";
    case SDL_SCANCODE_HOME: return "Home";
    case SDL_SCANCODE_END: return "End";
    case SDL_SCANCODE_PAGEUP: return "PageUp";
    case SDL_SCANCODE_PAGEDOWN: return "PageDown";
    case SDL_SCANCODE_INSERT: return "Insert";
    case SDL_SCANCODE_DELETE: return "Delete";
    case SDL_SCANCODE_KP_7: return "Numpad7";
    case SDL_SCANCODE_KP_8: return "Numpad8";
    case SDL_SCANCODE_KP_9: return "Numpad9";
    case SDL_SCANCODE_KP_4: return "Numpad4";
    case SDL_SCANCODE_KP_5: return "Numpad5";
    case SDL_SCANCODE_KP_6: return "Numpad6";
    case SDL_SCANCODE_KP_1: return "Numpad1";
    case SDL_SCANCODE_KP_2: return "Numpad2";
    case SDL_SCANCODE_KP_3: return "Numpad3";
    case SDL_SCANCODE_KP_0: return "Numpad0";
    case SDL_SCANCODE_KP_PERIOD: return "NumpadDecimal";
    case SDL_SCANCODE_KP_DIVIDE: return "NumpadDivide";
    case SDL_SCANCODE_KP_MULTIPLY: return "NumpadMultiply";
    case SDL_SCANCODE_KP_MINUS: return "NumpadSubtract";
    case SDL_SCANCODE_KP_PLUS: return "NumpadAdd";
    case SDL_SCANCODE_LSHIFT: return "ShiftLeft";
    case SDL_SCANCODE_RSHIFT: return "ShiftRight";
    case SDL_SCANCODE_LCTRL: return "ControlLeft";
    case SDL_SCANCODE_RCTRL: return "ControlRight";
    case SDL_SCANCODE_LALT: return "AltLeft";
    case SDL_SCANCODE_RALT: return "AltRight";
    case SDL_SCANCODE_PAUSE: return "Pause";
    case SDL_SCANCODE_MINUS: return "Minus";
    case SDL_SCANCODE_EQUALS: return "Equal";
    case SDL_SCANCODE_LEFTBRACKET: return "BracketLeft";
    case SDL_SCANCODE_RIGHTBRACKET: return "BracketRight";
    case SDL_SCANCODE_SEMICOLON: return "Semicolon";
    case SDL_SCANCODE_APOSTROPHE: return "Quote";
    case SDL_SCANCODE_GRAVE: return "Backquote";
    case SDL_SCANCODE_BACKSLASH: return "Backslash";
    case SDL_SCANCODE_COMMA: return "Comma";
    case SDL_SCANCODE_PERIOD: return "Period";
    case SDL_SCANCODE_SLASH: return "Slash";
    case SDL_SCANCODE_NONUSBACKSLASH: return "IntlBackslash";
    case SDL_SCANCODE_SPACE: return "Space";
    default: return {};
    }
}

// The text of the text event that SDL queued with a key down, empty when there is none. SDL
// queues it right behind the key down, in the same step, so it is the next event or there is
// none: a text event further on is another key's, or comes without a key down of its own (a
// key SDL has no scan code for, an input method's text).
std::string queued_text() {
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 ||
        next.type != SDL_TEXTINPUT)
        return {};
    return next.text.text;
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

class WindowDevice final : public Device {
public:
    WindowDevice(Printer& printer, int end_fd);
    ~WindowDevice() override;
    WindowDevice(const WindowDevice&) = delete;
    WindowDevice& operator=(const WindowDevice&) = delete;

    void present(const Display& display) override;
    std::optional<KeyEvent> wait_event(Instant deadline) override;
    Instant now() override { return Clock::now(); }
    void beep() override;
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        return printer_.start(rows);
    }
    void restore() override {}

private:
    // What an SDL event means to the console; nullopt for events that are no key.
    std::optional<KeyEvent> translate(const SDL_Event& event);
    std::optional<KeyEvent> translate_key(const SDL_KeyboardEvent& key);
    std::optional<KeyEvent> translate_text(const char* utf8);
    void put_typed(const TypedCharacters& typed, std::uint8_t scan_code);  // into pending_

    void watch_end(int end_fd);
    void wait_on_x11();
    int wait_x11_event(SDL_Event& event, int timeout_ms);
    void open_audio();
    void close_audio_when_quiet(Instant now);

    bool mark_lit(Instant at) const;
    Instant next_blink(Instant at) const;
    void update_texture();
    void render();

    Printer& printer_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int texture_width_ = 0;
    // The sound device is open only while a beep sounds: an open device's thread wakes
    // many times a second even when silent.
    SDL_AudioDeviceID audio_ = 0;
    bool audio_missing_ = false;  // no sound device: the beep is silence
    Instant beep_ends_{};         // when the tone queued last has been played

    // The end of the program, as the descriptor given at the start reports it, wakes SDL's
    // wait through an event pushed by a thread that sleeps on that descriptor; on X11 the
    // program's own wait watches the descriptor itself (below), and there is no such thread.
    Uint32 end_event_ = static_cast<Uint32>(-1);
    int stop_pipe_[2] = {-1, -1};
    std::thread end_watch_;

    // On X11 the wait is the program's own, on the window's connection and the ending
    // descriptor together, not SDL_WaitEventTimeout: that one is woken, for an event queued
    // while it waits (the window's own close or key among them), by a message SDL sends to
    // the window on a second connection of its own. The server orders no request of one
    // connection after those of another, so that message may reach it after the window was
    // destroyed on the first when the program ends at once, and the error it brings ends
    // the program in Xlib with status 1.
    ::Display* x_display_ = nullptr;
    void* x_library_ = nullptr;
    int (*x_flush_)(::Display*) = nullptr;
    int (*x_events_queued_)(::Display*, int) = nullptr;
    int x_fd_ = -1;
    int end_fd_ = -1;

    std::optional<Display> shown_;  // the last frame presented
    Picture picture_;               // its picture without the mark
    Instant blink_start_{};         // when the mark last appeared or moved
    bool mark_on_screen_ = false;   // whether the texture now holds the mark

    std::vector<KeyEvent> pending_;  // keys decoded from one text event, oldest first
    TypedText typed_;                // typed text composed across its text events
    Instant typed_settles_at_{};     // when a letter held for its accent is taken as it is
    bool text_taken_ = false;        // the last key down was reported; drop its text event
    std::uint8_t text_scan_ = 0;     // the scan code of the key whose text event comes next
    bool ended_ = false;
};

WindowDevice::WindowDevice(Printer& printer, int end_fd) : printer_(printer) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, "KUDOCARD");
    // The program's own handlers end it on SIGINT and SIGTERM, as in the terminal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    choose_video_drivers();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw DeviceUnavailable(no_display_message());

    // Hidden until its renderer is made: SDL makes the window anew for a renderer that needs
    // another kind (OpenGL, then the software one), and a shown window would appear, vanish
    // and appear again, a different window each time to the desktop.
    window_ = SDL_CreateWindow("KUDOCARD", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               default_window_width, default_window_height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (window_) renderer_ = create_renderer(window_);
    if (!renderer_) {
        const std::string message = "cannot open a window: " + sdl_error();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
        throw DeviceUnavailable(message);
    }
    SDL_SetWindowMinimumSize(window_, 320, 240);
    SDL_ShowWindow(window_);
    SDL_StartTextInput();
    end_fd_ = end_fd;
    wait_on_x11();
    if (!x_display_) watch_end(end_fd);
}

void WindowDevice::wait_on_x11() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
    ::Display* const display = info.info.x11.display;
    if (!display) return;
    // Xlib as SDL loaded it: the program itself is not linked with it.
    x_library_ = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x_library_) return;
    x_flush_ = reinterpret_cast<int (*)(::Display*)>(::dlsym(x_library_, "XFlush"));
    x_events_queued_ =
        reinterpret_cast<int (*)(::Display*, int)>(::dlsym(x_library_, "XEventsQueued"));
    const auto connection_number =
        reinterpret_cast<int (*)(::Display*)>(::dlsym(x_library_, "XConnectionNumber"));
    x_fd_ = connection_number ? connection_number(display) : -1;
    if (!x_flush_ || !x_events_queued_ || x_fd_ < 0) {
        ::dlclose(x_library_);
        x_library_ = nullptr;
        return;
    }
    x_display_ = display;
}

// SDL_WaitEventTimeout for X11, without its wake-up message: the events SDL has, else a wait
// for the X connection or the ending descriptor to be readable, then the events SDL has.
int WindowDevice::wait_x11_event(SDL_Event& event, int timeout_ms) {
    if (SDL_PollEvent(&event)) return 1;
    x_flush_(x_display_);
    constexpr int queued_already = QueuedAlready;
    if (x_events_queued_(x_display_, queued_already) > 0) return SDL_PollEvent(&event);
    pollfd watch[2] = {{x_fd_, POLLIN, 0}, {end_fd_, POLLIN, 0}};
    const nfds_t count = end_fd_ >= 0 ? 2 : 1;
    if (::poll(watch, count, timeout_ms) > 0 && count == 2 && watch[1].revents != 0) {
        ended_ = true;
        return 0;
    }
    return SDL_PollEvent(&event);
}

WindowDevice::~WindowDevice() {
    if (end_watch_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
        end_watch_.join();
    }
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
    if (audio_ != 0) SDL_CloseAudioDevice(audio_);
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_Quit();
    if (x_library_) ::dlclose(x_library_);
}

void WindowDevice::watch_end(int end_fd) {
    if (end_fd < 0) return;
    end_event_ = SDL_RegisterEvents(1);
    if (end_event_ == static_cast<Uint32>(-1) || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    end_watch_ = std::thread([this, end_fd] {
        pollfd watch[2] = {{end_fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        while (::poll(watch, 2, -1) < 0 && errno == EINTR) {
        }
        if (watch[1].revents != 0) return;  // the window is closing
        SDL_Event event{};
        event.type = end_event_;
        SDL_PushEvent(&event);
    });
}

void WindowDevice::open_audio() {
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
    audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_ == 0) {
        audio_missing_ = true;
        return;
    }
    SDL_PauseAudioDevice(audio_, 0);
}

void WindowDevice::close_audio_when_quiet(Instant now) {
    if (audio_ == 0 || now < beep_ends_ || SDL_GetQueuedAudioSize(audio_) > 0) return;
    SDL_CloseAudioDevice(audio_);
    audio_ = 0;
}

void WindowDevice::present(const Display& display) {
    const FrameChange change = frame_change(shown_, display);
    if (!change.any()) return;

    if (change.picture) picture_ = paint_picture(display);
    shown_ = display;
    // A mark that appears or moves shows at once and starts its blink afresh.
    if (change.mark) blink_start_ = Clock::now();
    update_texture();
    render();
}

bool WindowDevice::mark_lit(Instant at) const {
    if (!shown_ || !shown_->mark.shown) return false;
    return ((at - blink_start_) / blink_half_period) % 2 == 0;
}

Instant WindowDevice::next_blink(Instant at) const {
    const auto halves = (at - blink_start_) / blink_half_period;
    return blink_start_ + (halves + 1) * blink_half_period;
}

void WindowDevice::update_texture() {
    if (!shown_) return;
    if (!texture_ || texture_width_ != picture_.width) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, picture_.width, picture_.height);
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
    SDL_UpdateTexture(texture_, nullptr, shaded.data(),
                      picture_.width * static_cast<int>(sizeof(std::uint32_t)));
}

// Draws the texture into the largest 4:3 rectangle that fits the window, black around it.
void WindowDevice::render() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    if (texture_ && w > 0 && h > 0) {
        SDL_Rect target{0, 0, w, h};
        if (w * 3 > h * 4) {
            target.w = h * 4 / 3;
            target.x = (w - target.w) / 2;
        } else {
            target.h = w * 3 / 4;
            target.y = (h - target.h) / 2;
        }
        SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    }
    SDL_RenderPresent(renderer_);
}

std::optional<KeyEvent> WindowDevice::wait_event(Instant deadline) {
    for (;;) {
        if (ended_) return KeyEvent::input_ended();
        if (!pending_.empty()) {
            const KeyEvent key = pending_.front();
            pending_.erase(pending_.begin());
            return key;
        }
        const Instant now = Clock::now();
        if (typed_.holding() && now >= typed_settles_at_) {
            put_typed(typed_.settle(), 0);
            continue;
        }
        close_audio_when_quiet(now);
        if (shown_ && mark_lit(now) != mark_on_screen_) {
            update_texture();
            render();
        }
        // Sleep until the deadline, or sooner while the mark blinks.
        Instant wake = deadline;
        if (shown_ && shown_->mark.shown) wake = std::min(wake, next_blink(now));
        if (typed_.holding()) wake = std::min(wake, typed_settles_at_);
        if (audio_ != 0) wake = std::min(wake, beep_ends_);
        long long wait_ms = 0;
        if (wake > now) wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        wait_ms = std::min(wait_ms, 1LL << 30);

        SDL_Event event;
        int got = 0;
        if (x_display_) got = wait_x11_event(event, static_cast<int>(wait_ms));
        else if (wait_ms > 0) got = SDL_WaitEventTimeout(&event, static_cast<int>(wait_ms));
        else got = SDL_PollEvent(&event);
        if (ended_) continue;
        if (got) {
            if (auto key = translate(event)) return key;
            continue;
        }
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

std::optional<KeyEvent> WindowDevice::translate(const SDL_Event& event) {
    if (event.type == end_event_) {
        ended_ = true;
        return KeyEvent::input_ended();
    }
    switch (event.type) {
    case SDL_QUIT: ended_ = true; return KeyEvent::input_ended();
    case SDL_KEYDOWN: {
        std::optional<KeyEvent> key = translate_key(event.key);
        if (!key || !typed_.holding()) return key;
        // A letter held for its accent was typed before this key.
        put_typed(typed_.settle(), 0);
        pending_.push_back(*key);
        const KeyEvent first = pending_.front();
        pending_.erase(pending_.begin());
        return first;
    }
    case SDL_TEXTINPUT:
        if (text_taken_) {  // the key down already said what this key means
            text_taken_ = false;
            return std::nullopt;
        }
        return translate_text(event.text.text);
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            render();
        return std::nullopt;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        if (event.type == SDL_RENDER_DEVICE_RESET) {
            texture_ = nullptr;  // gone with the device
            texture_width_ = 0;
        }
        update_texture();
        render();
        return std::nullopt;
    default: return std::nullopt;
    }
}

// Keys that type a printable character are left to the text event that follows them; every
// other key is reported here, and then any text event it brings is dropped.
std::optional<KeyEvent> WindowDevice::translate_key(const SDL_KeyboardEvent& key) {
    const SDL_Keycode sym = key.keysym.sym;
    const Uint16 mod = key.keysym.mod;
    KeyPress press;
    press.name = key_name(key.keysym.scancode);
    press.shift = (mod & KMOD_SHIFT) != 0;
    press.ctrl = (mod & KMOD_CTRL) != 0;
    press.alt = (mod & KMOD_ALT) != 0;
    press.num_lock = (mod & KMOD_NUM) != 0;
    press.repeat = key.repeat != 0;
    if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9))
        press.letter = static_cast<char>(sym);
    std::string text;
    if (press.alt && !press.ctrl) text = queued_text();
    press.text = text;

    const KeyAction action = decode_key_press(press);
    // A key that brings no text leaves the next text event alone.
    text_taken_ = action.kind != KeyAction::Kind::text && !queued_text().empty();
    switch (action.kind) {
    case KeyAction::Kind::event: return action.event;
    case KeyAction::Kind::full_screen: {
        const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                          SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        return std::nullopt;
    }
    case KeyAction::Kind::text: text_scan_ = action.event.scan; return std::nullopt;
    case KeyAction::Kind::none: break;
    }
    return std::nullopt;
}

std::optional<KeyEvent> WindowDevice::translate_text(const char* utf8) {
    put_typed(typed_.type(utf8), text_scan_);
    if (typed_.holding()) typed_settles_at_ = Clock::now() + accent_time;
    text_scan_ = 0;
    if (pending_.empty()) return std::nullopt;
    const KeyEvent first = pending_.front();
    pending_.erase(pending_.begin());
    return first;
}

void WindowDevice::put_typed(const TypedCharacters& typed, std::uint8_t scan_code) {
    for (const auto code : typed) {
        if (code) pending_.push_back(KeyEvent::character(*code, scan_code));
        else beep();  // no such character on the PC: dropped
    }
}

void WindowDevice::beep() {
    open_audio();
    if (audio_ == 0) return;
    // One beep at a time: a key held against a full field does not pile them up.
    if (SDL_GetQueuedAudioSize(audio_) > 0) return;
    // The device plays what is queued, then a little of its own buffer of silence.
    beep_ends_ = Clock::now() + std::chrono::milliseconds(1000 * beep_samples / beep_rate + 100);
    std::vector<Sint16> tone(beep_samples);
    for (int i = 0; i < beep_samples; ++i)
        tone[static_cast<std::size_t>(i)] = (i * 2 * beep_hertz / beep_rate) % 2 == 0
                                                ? beep_level
                                                : static_cast<Sint16>(-beep_level);
    SDL_QueueAudio(audio_, tone.data(), static_cast<Uint32>(tone.size() * sizeof(Sint16)));
}

}  // namespace

}  // namespace kudocard

// The module's entry point (window_device.hpp): nothing thrown crosses back into the program.
extern "C" [[gnu::visibility("default")]] kudocard::Device* kudocard_open_window(
    const char* version, kudocard::Printer& printer, int end_fd, std::string& error) {
    static_assert(std::is_same_v<decltype(kudocard_open_window), kudocard::OpenWindowEntry>);
    if (!kudocard::same_version(version, "window", error)) return nullptr;
    try {
        return new kudocard::WindowDevice(printer, end_fd);
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
}
