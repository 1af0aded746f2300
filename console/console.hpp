// Console: the one object through which the screens reach the display, the keyboard, the
// clock and the printer. Pure C++: it keeps the display model and applies the writing,
// mode, viewport and field-entry rules, and reaches the platform only through Device.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device.hpp"
#include "display.hpp"
#include "key_queue.hpp"
#include "keys.hpp"
#include "screen.hpp"

namespace kudocard {

// Where a console operation was called from, for the "Illegal function call" report.
struct CallPlace {
    const char* file;
    unsigned line;
    CallPlace(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) : file(f), line(l) {}
};

// Thrown by end_program and the failure reports; caught only in main, so that every device
// gives its display back in its destructor on the way out.
struct ProgramEnd {
    int status = 0;
};

class Console {
public:
    // Takes over the display as the program finds it: an 80 x 25 text screen, colours 7 on 0.
    explicit Console(Device& device);

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Display services.
    void set_mode(ScreenMode mode, CallPlace place = {});
    void set_width(int columns, CallPlace place = {});
    void set_text_colour(int foreground, CallPlace place = {});
    void set_graphics_colours(int background, int palette, CallPlace place = {});
    void clear_screen();
    void move_cursor(int row, int column, CallPlace place = {});
    void write_text(std::string_view text);
    void write_line(std::string_view text);
    // fill and border are colour numbers 0-3, or nullopt for none.
    void set_viewport(int x1, int y1, int x2, int y2, std::optional<int> fill,
                      std::optional<int> border, CallPlace place = {});

    // Keyboard, pause, printing and program end.
    std::string read_field(std::string_view prompt, bool line_end);
    // The same entry, with watch told the value the line would give (as Enter would take
    // it) after every key the editor takes.
    using FieldWatch = std::function<void(const std::string& value)>;
    std::string read_field(std::string_view prompt, bool line_end, const FieldWatch& watch);
    std::string poll_key();
    void pause(int seconds);
    void print_screen();
    // A print is on its way (the user is choosing it): the printer gets ready meanwhile.
    void prepare_print() { device_.prepare_print(); }
    static std::string to_upper(std::string_view text);
    [[noreturn]] void end_program();

    const Display& display() const { return screen_.display(); }

    // For the field editor (read_field's line editor, field_editor.cpp), which writes through
    // the screen's own operations.
    void beep();  // rung once, when the console next waits
    // The oldest key, waiting for one; nullopt when a break (Ctrl-Break, Ctrl-C) is among the
    // keys waiting, however far back: it ends the entry before any key is taken.
    std::optional<KeyEvent> take_key_unless_break();
    [[noreturn]] void report_break();  // "*Break*" where the cursor stands; ends the program

private:
    // Input.
    // lost: a key that found the buffer full (the first of a flood owes a beep).
    enum class Pumped : std::uint8_t { nothing, key, lost, modifier, ended };
    // One wait on the device; a key goes to keys_ where there is room, and to *key too.
    Pumped pump(Instant deadline, KeyEvent* key = nullptr);
    void present_if_changed();
    bool wait_for_event();       // with no key buffered: what is waiting, else one wait
    KeyEvent wait_for_key();     // the oldest key, waiting for one; ends on end of input
    void take_waiting_events();  // what the device already holds, into keys_
    void empty_key_buffer();
    void let_time_pass(Clock::duration time);  // events meanwhile go to keys_

    // Printing.
    PrintResult await_print(std::unique_ptr<PrintJob> job);

    // Failure reports: they end the program.
    [[noreturn]] void report_illegal_call(const char* operation, CallPlace place);
    [[noreturn]] void finish_report();

    Device& device_;
    Screen screen_;
    KeyQueue keys_;
    DisplayKind start_kind_ = DisplayKind::text;
    int start_columns_ = 80;
    bool input_ended_ = false;
    bool beep_owed_ = false;  // refused since the last wait: one beep for a whole burst
};

}  // namespace kudocard
