// The window device: the display shown in an SDL window (window_screen), keys from SDL's key
// and text events (window_keys), the beep through SDL audio (window_beep), and the wait for
// SDL's events that the program's end cuts short (window_wait).
#include "front/window/window_device.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>

#include "front/window/window_beep.hpp"
#include "front/window/window_keys.hpp"
#include "front/window/window_screen.hpp"
#include "front/window/window_wait.hpp"
#include "system/module.hpp"

namespace kudocard {

namespace {

constexpr const char* window_title = "KUDOCARD";

class WindowDevice final : public Device {
public:
    WindowDevice(Printer& printer, int end_fd)
        : printer_(printer), wait_(screen_.window(), end_fd), keys_([this] { beep(); }) {}

    void present(const Display& display) override { screen_.present(display); }
    std::optional<KeyEvent> wait_event(Instant deadline) override;
    Instant now() override { return Clock::now(); }
    void beep() override { beep_.beep(); }
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        SDL_SetWindowTitle(screen_.window(), window_title);  // the last print's name goes
        // A copy written to a name of its own, or a CUPS job: the title names it until the
        // next print.
        return std::make_unique<WatchedPrintJob>(
            printer_.start(rows), [window = screen_.window()](const PrintResult& result) {
                if (!result.handed_over || result.where.empty()) return;
                std::string title(window_title);
                title.append(" - printed to ").append(printed_where(result.where, result.job_id));
                SDL_SetWindowTitle(window, title.c_str());
            });
    }
    void restore() override {}

private:
    int wait_ms(Instant now, Instant deadline) const;
    void take(const SDL_Event& event);  // what it means to the console, into keys_

    // Made in this order and given back in the other: SDL's video goes last.
    Printer& printer_;
    WindowScreen screen_;
    WindowBeep beep_;
    WindowWait wait_;
    WindowKeys keys_;
    bool ended_ = false;
};

std::optional<KeyEvent> WindowDevice::wait_event(Instant deadline) {
    for (;;) {
        if (ended_) return KeyEvent::input_ended();
        if (std::optional<KeyEvent> key = keys_.next()) return key;
        const Instant now = Clock::now();
        if (keys_.settle_if_due(now)) continue;
        beep_.close_when_quiet(now);
        screen_.blink(now);

        SDL_Event event;
        const WindowWait::Waited waited = wait_.wait(event, wait_ms(now, deadline));
        if (waited == WindowWait::Waited::ended) ended_ = true;
        if (ended_) continue;
        if (waited == WindowWait::Waited::event) {
            take(event);
            continue;
        }
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

// Until the deadline, or sooner while the mark blinks, a letter waits for its accent, or a
// beep sounds (its device closes when it has been played).
int WindowDevice::wait_ms(Instant now, Instant deadline) const {
    Instant wake = deadline;
    for (const std::optional<Instant> sooner :
         {screen_.next_blink(now), keys_.settles_at(), beep_.ends_at()})
        if (sooner) wake = std::min(wake, *sooner);
    long long ms = 0;
    if (wake > now) ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    return static_cast<int>(std::min(ms, 1LL << 30));
}

void WindowDevice::take(const SDL_Event& event) {
    if (wait_.is_end(event)) {
        ended_ = true;
        return;
    }
    switch (event.type) {
    case SDL_QUIT: ended_ = true; return;
    case SDL_KEYDOWN:
        if (keys_.key_down(event.key) == KeyAction::Kind::full_screen) screen_.switch_full_screen();
        return;
    case SDL_TEXTINPUT: keys_.text(event.text.text); return;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            screen_.redraw();
        return;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        screen_.remake_texture(event.type == SDL_RENDER_DEVICE_RESET);
        return;
    default: return;
    }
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
