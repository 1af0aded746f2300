// The program's end, and the failure reports that end it: the screen is given back as the
// program found it, and ProgramEnd unwinds to main.
#include <string>

#include "console.hpp"

namespace kudocard {

namespace {

using namespace std::chrono_literals;

// The short delay of the failure reports before their key wait.
constexpr auto report_delay = 500ms;

// How long the last picture stands when the program ends right after drawing it.
constexpr auto farewell_hold = 600ms;

}  // namespace

void Console::end_program() {
    screen_.hide_mark();
    if (screen_.picture_changed() && !input_ended_) {
        // A farewell drawn just before the end is shown for a moment, not lost unseen.
        present_if_changed();
        let_time_pass(farewell_hold);
    }
    if (screen_.display().kind != start_kind_ || screen_.display().columns != start_columns_)
        screen_.reset_to(start_kind_, start_columns_);
    device_.restore();
    throw ProgramEnd{0};
}

void Console::report_illegal_call(const char* operation, CallPlace place) {
    screen_.hide_mark();
    screen_.line_end();
    screen_.write_raw("Illegal function call in ");
    screen_.write_raw(operation);
    screen_.write_raw(" at ");
    screen_.write_raw(place.file);
    screen_.write_raw(":");
    screen_.write_raw(std::to_string(place.line));
    screen_.line_end();
    finish_report();
}

void Console::report_break() {
    empty_key_buffer();
    screen_.write_raw("*Break*");
    finish_report();
}

void Console::finish_report() {
    screen_.hide_mark();
    screen_.line_end();
    screen_.write_raw("Hit any key to return to system");
    present_if_changed();
    let_time_pass(report_delay);
    empty_key_buffer();
    if (!input_ended_) wait_for_key();
    screen_.line_end();
    screen_.picture_seen();  // the report has been read: nothing more to show
    end_program();
}

}  // namespace kudocard
