// The console's waits: the key buffer filled from the device, the key waits, polling and the
// pause.
//
// Present on wait: a frame goes to the device only just before the console waits for a key,
// the clock or the printer (here, print_wait.cpp and program_end.cpp), so a screen is always
// shown whole.
#include <string>

#include "console.hpp"

namespace kudocard {

namespace {

// The PC clock ticks 1193182 / 65536 times a second.
constexpr std::chrono::duration<double> tick{65536.0 / 1193182.0};

std::string key_text(const KeyEvent& key) {
    if (key.ch != 0) return std::string(1, static_cast<char>(key.ch));
    return std::string{'\0', static_cast<char>(key.scan)};
}

}  // namespace

void Console::present_if_changed() {
    if (screen_.frame_changed()) {
        device_.present(screen_.display());
        screen_.presented();
    }
    if (beep_owed_) {
        beep_owed_ = false;
        device_.beep();
    }
}

void Console::beep() { beep_owed_ = true; }

Console::Pumped Console::pump(Instant deadline, KeyEvent* key) {
    const std::optional<KeyEvent> event = device_.wait_event(deadline);
    if (!event) return Pumped::nothing;
    switch (event->kind) {
    case KeyEvent::Kind::key:
    case KeyEvent::Kind::break_key:
        if (key != nullptr) *key = *event;
        switch (keys_.push_back(*event)) {
        case KeyQueue::Pushed::kept: return Pumped::key;
        case KeyQueue::Pushed::lost_first: beep(); return Pumped::lost;
        case KeyQueue::Pushed::lost: return Pumped::lost;
        }
        return Pumped::lost;
    case KeyEvent::Kind::modifier: return Pumped::modifier;
    case KeyEvent::Kind::end_of_input: input_ended_ = true; return Pumped::ended;
    }
    return Pumped::nothing;
}

// The oldest waiting key; with none, shows the screen and waits. The end of input ends the
// program, as nothing could ever be typed again.
KeyEvent Console::wait_for_key() {
    while (keys_.empty() && !wait_for_event()) {
    }
    const KeyEvent key = keys_.front();
    keys_.pop_front();
    return key;
}

std::optional<KeyEvent> Console::take_key_unless_break() {
    while (keys_.empty()) wait_for_event();
    if (keys_.holds_break()) return std::nullopt;
    return wait_for_key();
}

// With no key buffered: takes what the device already holds, and only when that is nothing
// shows the screen and waits for the next event. So keys typed ahead or pasted are handled
// one after another without a frame between them, and a screen is shown once they are done.
// False when the event was no key (a modifier alone, or the end of input).
bool Console::wait_for_event() {
    if (input_ended_) end_program();
    take_waiting_events();
    if (!keys_.empty()) return true;
    if (input_ended_) end_program();
    present_if_changed();
    return pump(Instant::max()) == Pumped::key;
}

void Console::take_waiting_events() {
    for (;;) {
        const Pumped taken = pump(device_.now());
        if (taken == Pumped::nothing || taken == Pumped::ended) return;
    }
}

void Console::empty_key_buffer() {
    take_waiting_events();
    keys_.clear();
}

void Console::let_time_pass(Clock::duration time) {
    const Instant until = device_.now() + time;
    while (device_.now() < until && pump(until) != Pumped::ended) {
    }
}

// The program polls only in loops that wait for any key. With nothing typed, the poll
// waits for the next event instead of returning at once, so those loops sleep rather than
// spin; an event that is no key (Shift alone, Ctrl-Break) still gives the empty text.
std::string Console::poll_key() {
    for (;;) {
        if (keys_.empty() && !wait_for_event()) return {};
        const KeyEvent key = keys_.front();
        keys_.pop_front();
        if (key.kind == KeyEvent::Kind::key) return key_text(key);
        // Ctrl-Break is no key to poll: it is discarded and the next one looked at.
        if (keys_.empty()) return {};
    }
}

void Console::pause(int seconds) {
    // 18.2 ticks a second: a fifth of the seconds, to the nearest whole tick (a fifth of a
    // whole number is never a half), in whole numbers.
    const long long s = seconds;
    const long long fifth = s >= 0 ? (2 * s + 5) / 10 : -((5 - 2 * s) / 10);
    const long long ticks = 18LL * s + fifth;
    const Instant start = device_.now();
    // Keys already typed are buffered first: they do not end the pause.
    take_waiting_events();
    present_if_changed();
    if (ticks <= 0 || input_ended_) return;
    const Instant deadline =
        start + std::chrono::duration_cast<Clock::duration>(tick * static_cast<double>(ticks));
    // Any key going down ends it, Shift, Ctrl or Alt alone included; the key stays buffered.
    while (device_.now() < deadline) {
        if (pump(deadline) != Pumped::nothing) return;
    }
}

}  // namespace kudocard
