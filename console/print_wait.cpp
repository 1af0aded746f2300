// The print of the screen: the copy handed to the device's printer while the console waits
// for it, its line on row 25, and the notice when the copy did not reach a printer.
#include <algorithm>
#include <string>

#include "console.hpp"
#include "font.hpp"

namespace kudocard {

namespace {

using namespace std::chrono_literals;

// While a copy is handed over the console looks at the job between waits for keys, at
// first often (a quick hand-over costs the user nothing), then every 20 ms.
constexpr Clock::duration first_print_slice = 1ms;
constexpr Clock::duration last_print_slice = 20ms;

// A hand-over that takes longer than this shows its line on row 25.
constexpr auto print_line_delay = 500ms;

}  // namespace

void Console::print_screen() {
    const Display& display = screen_.display();
    ScreenCopy copy;
    for (int row = 1; row <= screen_rows; ++row) {
        std::string& line = copy[static_cast<std::size_t>(row - 1)];
        line.assign(80, ' ');
        for (int column = 1; column <= display.columns; ++column) {
            const auto at = static_cast<std::size_t>(column - 1);
            if (display.kind == DisplayKind::graphics320)
                line[at] = static_cast<char>(recognise_cell(display, row, column).value_or(' '));
            else line[at] = static_cast<char>(display.cell(row, column).ch);
        }
    }
    // The job starts before the page is presented: the page shows while it runs.
    std::unique_ptr<PrintJob> job = device_.start_print(copy);
    present_if_changed();
    const PrintResult result = await_print(std::move(job));
    if (result.handed_over || !display.is_text_grid()) return;

    // The copy did not reach a printer: say so on row 25 until a key is pressed, then put
    // the row back, so the program goes on exactly as after a good print.
    const Screen::RowSaved saved =
        screen_.show_on_last_row(result.notice + " - press a key", white, red);
    empty_key_buffer();
    wait_for_key();
    screen_.put_back_last_row(saved);
}

// Waits for the job while taking keys: after a moment the job's line is shown on row 25;
// Esc, Ctrl-C or Ctrl-Break cancel it; other keys stay buffered for later. The end of input
// (a closed terminal or window, an ending signal) ends the program at once, and the job,
// destroyed on the way out, is cancelled.
PrintResult Console::await_print(std::unique_ptr<PrintJob> job) {
    const Instant start = device_.now();
    std::optional<Screen::RowSaved> line;
    auto slice = first_print_slice;
    for (;;) {
        if (std::optional<PrintResult> result = job->poll()) {
            if (line) screen_.put_back_last_row(*line);
            return *result;
        }
        if (input_ended_) end_program();
        if (!line && screen_.display().is_text_grid() && device_.now() - start >= print_line_delay)
            line = screen_.show_on_last_row(job->progress_line(), white, blue);
        present_if_changed();
        // A cancelling key counts even when it found the key buffer full.
        KeyEvent key;
        const Pumped taken = pump(device_.now() + slice, &key);
        if ((taken == Pumped::key || taken == Pumped::lost) &&
            (key.breaks_entry() || (key.kind == KeyEvent::Kind::key && key.ch == chars::escape))) {
            if (taken == Pumped::key) keys_.pop_back();
            job->cancel();
        }
        slice = std::min<Clock::duration>(slice * 2, last_print_slice);
    }
}

}  // namespace kudocard
