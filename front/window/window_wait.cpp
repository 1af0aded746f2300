/*
 * Waits for SDL events in one of two ways, chosen once in the constructor. When SDL runs on X11
 * and Xlib's functions are found, wait sleeps in poll on the X connection and the ending
 * descriptor, and answers ended itself. Otherwise SDL does the waiting, and a thread turns the
 * ending descriptor into an SDL event that is_end recognises. x_display_ tells the two apart.
 */
#include "front/window/window_wait.hpp"

#include <SDL_syswm.h>  // brings Xlib's names: one of them is the program's too
#undef KeyPress

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kudocard {

WindowWait::WindowWait(SDL_Window* window, int end_fd) : end_fd_(end_fd) {
    wait_on_x11(window);
    if (!x_display_) watch_end();
}

// The byte wakes the thread out of its poll. The pipe is closed only after the join, since the
// thread polls it until then.
WindowWait::~WindowWait() {
    if (end_watch_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
        end_watch_.join();
    }
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
    if (x_library_) ::dlclose(x_library_);
}

void WindowWait::wait_on_x11(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    ::Display* const display = info.info.x11.display;
    if (!display) return;
    // RTLD_NOLOAD only finds a library already in the process, yet it takes a reference, which
    // dlclose gives back.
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
    // Set last: a non-null display promises that the functions and the descriptor are there.
    x_display_ = display;
}

void WindowWait::watch_end() {
    if (end_fd_ < 0) return;
    end_event_ = SDL_RegisterEvents(1);
    if (end_event_ == static_cast<Uint32>(-1) || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    end_watch_ = std::thread([this] {
        pollfd watch[2] = {{end_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        while (::poll(watch, 2, -1) < 0 && errno == EINTR) {
        }
        // Looked at first, so that a stop wins when both descriptors are ready and no event is
        // pushed.
        if (watch[1].revents != 0) return;  // the window is closing
        SDL_Event event{};
        event.type = end_event_;
        SDL_PushEvent(&event);
    });
}

WindowWait::Waited WindowWait::wait(SDL_Event& event, int timeout_ms) {
    if (x_display_) return wait_x11(event, timeout_ms);
    const int got =
        timeout_ms > 0 ? SDL_WaitEventTimeout(&event, timeout_ms) : SDL_PollEvent(&event);
    return got ? Waited::event : Waited::nothing;
}

// SDL_WaitEventTimeout for X11, without its wake-up message: the events SDL has, else a wait
// for the X connection or the ending descriptor to be readable, then the events SDL has.
WindowWait::Waited WindowWait::wait_x11(SDL_Event& event, int timeout_ms) {
    if (SDL_PollEvent(&event)) return Waited::event;
    x_flush_(x_display_);
    // Events Xlib has already read no longer make the connection readable: poll would sleep over
    // them.
    constexpr int queued_already = QueuedAlready;
    if (x_events_queued_(x_display_, queued_already) > 0)
        return SDL_PollEvent(&event) ? Waited::event : Waited::nothing;
    pollfd watch[2] = {{x_fd_, POLLIN, 0}, {end_fd_, POLLIN, 0}};
    const nfds_t count = end_fd_ >= 0 ? 2 : 1;
    if (::poll(watch, count, timeout_ms) > 0 && count == 2 && watch[1].revents != 0)
        return Waited::ended;
    // A readable connection need not bring an SDL event, and a signal can cut poll short, so
    // nothing may be returned before the timeout.
    return SDL_PollEvent(&event) ? Waited::event : Waited::nothing;
}

}  // namespace kudocard
