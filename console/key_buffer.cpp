// The console's input side: the key buffer, polling, the pause, the printer copy, the
// program's end and the failure reports.
//
// Present on wait: a frame goes to the device only here, just before the console waits for
// a key, the clock or the printer, so a screen is always shown whole.
#include <algorithm>
#include <string>

#include "console.hpp"
#include "font.hpp"

namespace kudocard {

namespace {

using namespace std::chrono_literals;

// The PC clock ticks 1193182 / 65536 times a second.
constexpr std::chrono::duration<double> tick{65536.0 / 1193182.0};

// The short delay of the failure reports before their key wait.
constexpr auto report_delay = 500ms;

// How long the last picture stands when the program ends right after drawing it.
constexpr auto farewell_hold = 600ms;

// While a copy is handed over the console looks at the job between waits for keys, at
// first often (a quick hand-over costs the user nothing), then every 20 ms.
constexpr Clock::duration first_print_slice = 1ms;
constexpr Clock::duration last_print_slice = 20ms;

// A hand-over that takes longer than this shows its line on row 25.
constexpr auto print_line_delay = 500ms;

std::string key_text(const KeyEvent& key) {
    if (key.ch != 0) return std::string(1, static_cast<char>(key.ch));
    return std::string{'\0', static_cast<char>(key.scan)};
}

}  // namespace

void Console::present_if_changed() {
    if (frame_changed_) {
        device_.present(display_);
        frame_changed_ = picture_changed_ = false;
    }
    if (beep_owed_) {
        beep_owed_ = false;
        device_.beep();
    }
}

void Console::beep() { beep_owed_ = true; }

Console::Pumped Console::pump(Instant deadline) {
    const std::optional<KeyEvent> event = device_.wait_event(deadline);
    if (!event) return Pumped::nothing;
    switch (event->kind) {
    case KeyEvent::Kind::key:
    case KeyEvent::Kind::break_key: keys_.push_back(*event); return Pumped::key;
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
        if (taken != Pumped::key && taken != Pumped::modifier) return;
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

void Console::print_screen() {
    ScreenCopy copy;
    for (int row = 1; row <= screen_rows; ++row) {
        std::string& line = copy[static_cast<std::size_t>(row - 1)];
        line.assign(80, ' ');
        for (int column = 1; column <= display_.columns; ++column) {
            const auto at = static_cast<std::size_t>(column - 1);
            if (display_.kind == DisplayKind::graphics320)
                line[at] = static_cast<char>(recognise_cell(display_, row, column).value_or(' '));
            else line[at] = static_cast<char>(display_.cell(row, column).ch);
        }
    }
    // The job starts before the page is presented: the page shows while it runs.
    std::unique_ptr<PrintJob> job = device_.start_print(copy);
    present_if_changed();
    const PrintResult result = await_print(std::move(job));
    if (result.handed_over || !display_.is_text_grid()) return;

    // The copy did not reach a printer: say so on row 25 until a key is pressed, then put
    // the row back, so the program goes on exactly as after a good print.
    const RowSaved saved = show_on_last_row(result.notice + " - press a key", white, red);
    empty_key_buffer();
    wait_for_key();
    put_back_last_row(saved);
}

// Waits for the job while taking keys: after a moment the job's line is shown on row 25;
// Esc, Ctrl-C or Ctrl-Break cancel it; other keys stay buffered for later. The end of input
// (a closed terminal or window, an ending signal) ends the program at once, and the job,
// destroyed on the way out, is cancelled.
PrintResult Console::await_print(std::unique_ptr<PrintJob> job) {
    const Instant start = device_.now();
    std::optional<RowSaved> line;
    auto slice = first_print_slice;
    for (;;) {
        if (std::optional<PrintResult> result = job->poll()) {
            if (line) put_back_last_row(*line);
            return *result;
        }
        if (input_ended_) end_program();
        if (!line && display_.is_text_grid() && device_.now() - start >= print_line_delay)
            line = show_on_last_row(job->progress_line(), white, blue);
        present_if_changed();
        if (pump(device_.now() + slice) == Pumped::key) {
            const KeyEvent key = keys_.back();
            if (key.breaks_entry() ||
                (key.kind == KeyEvent::Kind::key && key.ch == chars::escape)) {
                keys_.pop_back();
                job->cancel();
            }
        }
        slice = std::min<Clock::duration>(slice * 2, last_print_slice);
    }
}

Console::RowSaved Console::show_on_last_row(std::string_view text, std::uint8_t fg,
                                            std::uint8_t bg) {
    const int width = display_.columns;
    std::string padded(text.substr(0, static_cast<std::size_t>(width)));
    padded.resize(static_cast<std::size_t>(width), ' ');
    RowSaved saved;
    for (int column = 1; column <= width; ++column) {
        saved.push_back(display_.cell(screen_rows, column));
        display_.cell(screen_rows, column) =
            Cell{static_cast<std::uint8_t>(padded[static_cast<std::size_t>(column - 1)]), fg, bg};
    }
    touch_picture();
    return saved;
}

void Console::put_back_last_row(const RowSaved& saved) {
    for (int column = 1; column <= static_cast<int>(saved.size()); ++column)
        display_.cell(screen_rows, column) = saved[static_cast<std::size_t>(column - 1)];
    touch_picture();
}

void Console::end_program() {
    display_.mark.shown = false;
    if (picture_changed_ && !input_ended_) {
        // A farewell drawn just before the end is shown for a moment, not lost unseen.
        present_if_changed();
        let_time_pass(farewell_hold);
    }
    if (display_.kind != start_kind_ || display_.columns != start_columns_)
        reset_to(start_kind_, start_columns_);
    device_.restore();
    throw ProgramEnd{0};
}

void Console::report_illegal_call(const char* operation, CallPlace place) {
    display_.mark.shown = false;
    line_end();
    write_raw("Illegal function call in ");
    write_raw(operation);
    write_raw(" at ");
    write_raw(place.file);
    write_raw(":");
    write_raw(std::to_string(place.line));
    line_end();
    finish_report();
}

void Console::report_break() {
    empty_key_buffer();
    write_raw("*Break*");
    finish_report();
}

void Console::finish_report() {
    display_.mark.shown = false;
    line_end();
    write_raw("Hit any key to return to system");
    present_if_changed();
    let_time_pass(report_delay);
    empty_key_buffer();
    if (!input_ended_) wait_for_key();
    line_end();
    picture_changed_ = false;  // the report has been read: nothing more to show
    end_program();
}

}  // namespace kudocard
