// The window's wait for its next SDL event, ended at once by the program's end as the
// descriptor given at the start reports it (end_signals.hpp).
//
// On X11 the wait is the program's own, on the window's connection and the ending
// descriptor together, not SDL_WaitEventTimeout: that one is woken, for an event queued
// while it waits (the window's own close or key among them), by a message SDL sends to the
// window on a second connection of its own. The server orders no request of one connection
// after those of another, so that message may reach it after the window was destroyed on
// the first when the program ends at once, and the error it brings ends the program in Xlib
// with status 1. Elsewhere a thread that sleeps on the descriptor pushes an event of its
// own, which wakes SDL's wait.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <thread>

struct _XDisplay;

namespace kudocard {

class WindowWait {
public:
    // end_fd: readable when the program is to end; -1 for none.
    WindowWait(SDL_Window* window, int end_fd);
    ~WindowWait();
    WindowWait(const WindowWait&) = delete;
    WindowWait& operator=(const WindowWait&) = delete;

    enum class Waited : std::uint8_t { event, nothing, ended };
    // The next event within timeout_ms (0: only what is queued already).
    Waited wait(SDL_Event& event, int timeout_ms);
    bool is_end(const SDL_Event& event) const { return event.type == end_event_; }

private:
    void wait_on_x11(SDL_Window* window);
    void watch_end();
    Waited wait_x11(SDL_Event& event, int timeout_ms);

    int end_fd_;
    Uint32 end_event_ = static_cast<Uint32>(-1);
    int stop_pipe_[2] = {-1, -1};
    std::thread end_watch_;
    // Xlib as SDL loaded it: the program itself is not linked with it.
    _XDisplay* x_display_ = nullptr;
    void* x_library_ = nullptr;
    int (*x_flush_)(_XDisplay*) = nullptr;
    int (*x_events_queued_)(_XDisplay*, int) = nullptr;
    int x_fd_ = -1;
};

}  // namespace kudocard
