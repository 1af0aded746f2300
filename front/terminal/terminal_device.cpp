#include "front/terminal/terminal_device.hpp"

#define NCURSES_NOMACROS 1
#include <curses.h>

#include <langinfo.h>
#include <termios.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/terminal/terminal_capabilities.hpp"
#include "front/terminal/terminal_colours.hpp"
#include "front/terminal/terminal_files.hpp"
#include "front/terminal/terminal_input.hpp"
#include "front/terminal/terminal_screen.hpp"
#include "front/terminal/terminal_size.hpp"
#include "system/end_signals.hpp"

namespace kudocard {
namespace {

// How long the terminal may take to answer the palette query at the start.
constexpr Clock::duration palette_answer_time = std::chrono::milliseconds(100);

std::vector<int> slots_of(const std::vector<PaletteEntry>& entries) {
    std::vector<int> slots;
    for (const PaletteEntry& entry : entries) slots.push_back(entry.slot);
    return slots;
}

// Characters go out and come in as UTF-8; the terminal is taken to speak it even when the
// locale does not say so.
void set_up_locale() {
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// ncurses's screen on the terminal's files; nullptr for a terminal it cannot draw on.
SCREEN* open_screen(const TerminalFiles& files) {
    SCREEN* screen = newterm(nullptr, files.out(), files.in());
    if (screen == nullptr) return nullptr;
    set_term(screen);
    // A screen is drawn by placing the cursor: a terminal that cannot (dumb, a printing
    // terminal) is no use.
    if (capability("cup") != nullptr) return screen;
    endwin();
    delscreen(screen);
    return nullptr;
}

class TerminalDevice final : public Device {
public:
    explicit TerminalDevice(Printer& printer);
    ~TerminalDevice() override;
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    void present(const Display& display) override {
        if (!restored_) drawing_->present(display);
    }
    std::optional<KeyEvent> wait_event(Instant deadline) override;
    Instant now() override { return Clock::now(); }
    void beep() override;
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        return std::make_unique<WatchedPrintJob>(
            printer_.start(rows), [this](const PrintResult& result) {
                if (result.handed_over && !result.where.empty())
                    printed_to_.push_back(printed_where(result.where, result.job_id));
            });
    }
    void prepare_print() override { printer_.prepare(); }
    void restore() override;

private:
    void set_up_palette();
    void set_palette(const std::map<int, std::string>& found);
    std::string fault_restore_bytes() const;
    std::optional<KeyEvent> take_held_key();

    Printer& printer_;
    // Before newterm: ncurses then leaves the ending signals, and the size change, to us.
    EndSignals signals_;
    SizeWatch size_;
    TerminalFiles files_;
    SCREEN* screen_ = nullptr;
    TerminalCapabilities capabilities_;
    std::optional<TerminalScreen> drawing_;
    TerminalReader reader_;
    std::vector<PaletteEntry> palette_;  // the entries to change
    std::string palette_back_;           // what gives the palette entries changed back
    bool palette_changed_ = false;
    std::optional<termios> modes_found_;  // the terminal's modes at the start, where known
    bool restored_ = false;
    Instant last_bell_{};  // when the bell last rang
    static constexpr Clock::duration bell_length = std::chrono::milliseconds(100);
    std::deque<KeyEvent> held_;  // keys typed while the size message showed
    // Where the copies went (a file of their own, a CUPS job), said once the terminal is
    // given back.
    std::vector<std::string> printed_to_;
};

TerminalDevice::TerminalDevice(Printer& printer)
    : printer_(printer),
      reader_(
          files_.in_fd(), size_.fd(), [this] { return size_.changed(); }, [this] { beep(); }) {
    set_up_locale();
    if (termios found{}; ::tcgetattr(files_.out_fd(), &found) == 0) modes_found_ = found;
    screen_ = open_screen(files_);
    if (screen_ == nullptr) {
        const char* type = std::getenv("TERM");
        throw DeviceUnavailable(std::string("cannot use the terminal type '") + (type ? type : "") +
                                "' (is TERM set right?)");
    }
    capabilities_ = TerminalCapabilities::look_up();
    raw();  // Ctrl-C comes in as a key (byte 3), Ctrl-S and Ctrl-Q too
    noecho();
    nonl();
    // The keys are read and decoded here (terminal_input), not by ncurses; and a frame is
    // drawn whole even while keys are waiting.
    typeahead(-1);
    curs_set(0);
    drawing_.emplace(files_, capabilities_);
    erase();
    wnoutrefresh(stdscr);
    doupdate();
    if (modes_found_)
        signals_.set_fault_restore(files_.out_fd(), *modes_found_, fault_restore_bytes());
    set_up_palette();
}

TerminalDevice::~TerminalDevice() {
    restore();
    delscreen(screen_);
    signals_.forget_fault_restore();
    // Outside the picture, on the screen the terminal is left with: where each copy went.
    for (const std::string& where : printed_to_)
        std::fprintf(files_.out(), "KUDOCARD printed to %s\n", where.c_str());
    std::fflush(files_.out());
}

// The 256-colour slots redefined to the exact shades, where the terminal can. The strings go
// out by the program itself, not by init_color: ncurses would reset the whole palette (oc)
// when it leaves, where only the entries changed are to be given back, as they were found
// where the terminal tells its colours.
//
// A terminal that sets entries with xterm's OSC 4 is asked for them the same way, and what
// goes back at the end is what it answered: so no entry is changed before its answer is in
// or the query's bound has passed. The first frame does not wait for that: it shows the
// nearest entries as the terminal has them, and the waits that follow read the answers
// among the keys (set_palette, once the query is answered or timed out).
void TerminalDevice::set_up_palette() {
    const char* initc = capabilities_.set_colour;
    if (initc == nullptr || !capabilities_.can_change_colours) return;
    palette_ = palette_entries(drawing_->colour_model());
    if (palette_.empty()) return;
    if (!std::string_view(initc).starts_with("\x1b]4;")) {
        set_palette({});
        return;
    }
    std::fflush(files_.out());  // the query behind what ncurses has drawn
    reader_.ask_palette(files_.out_fd(), slots_of(palette_), palette_answer_time);
}

// The entries changed, given back as found: changed once the query is answered or timed out,
// and the restore sequence made again for an answer that comes later. What a fault writes is ready
// before the first entry changes: it may come between any two.
void TerminalDevice::set_palette(const std::map<int, std::string>& found) {
    if (restored_ || palette_.empty()) return;
    const char* reset = capabilities_.reset_palette;
    palette_back_ = palette_restore(slots_of(palette_), found, reset != nullptr ? reset : "");
    if (modes_found_)
        signals_.set_fault_restore(files_.out_fd(), *modes_found_, fault_restore_bytes());
    if (std::exchange(palette_changed_, true)) return;
    std::string sets;
    for (const PaletteEntry& entry : palette_) {
        const Rgb s = entry.shade;
        sets += tiparm(capabilities_.set_colour, entry.slot, initc_level(s.r), initc_level(s.g),
                       initc_level(s.b));
    }
    files_.put(sets);
}

// What gives the terminal back as restore() and endwin do, for a fault's handler to write:
// plain attributes, the terminal's own cursor shape, the palette entries changed, the
// cursor shown, the keypad's normal mode, the screen the program found.
std::string TerminalDevice::fault_restore_bytes() const {
    std::string bytes;
    if (capabilities_.plain) bytes += capabilities_.plain;
    bytes += capabilities_.shape(0);
    bytes += palette_back_;
    for (const char* text :
         {capabilities_.cursor_normal, capabilities_.keypad_off, capabilities_.leave_screen})
        if (text) bytes += text;
    return bytes;
}

// One bell at a time, as the window sounds one tone at a time: a paste refused in several
// reads, or a key held against a full line, rings once rather than in a burst of bells.
void TerminalDevice::beep() {
    const Instant now = Clock::now();
    if (restored_ || now - last_bell_ < bell_length) return;
    last_bell_ = now;
    ::beep();
}

void TerminalDevice::restore() {
    if (restored_) return;
    restored_ = true;
    // Before the alternate screen is left: the terminal's own cursor shape and the palette
    // entries the program changed.
    drawing_->give_back_shape();
    files_.put(palette_back_);
    curs_set(1);
    endwin();
}

// Keys typed while the size message hides the picture are held until it is back; Ctrl-C then
// ends the program, as a signal does.
std::optional<KeyEvent> TerminalDevice::wait_event(Instant deadline) {
    for (;;) {
        if (restored_) return KeyEvent::input_ended();
        if (std::optional<KeyEvent> held = take_held_key()) return held;
        const TerminalRead read = reader_.next(deadline);
        switch (read.kind) {
        case TerminalRead::Kind::timed_out: return std::nullopt;
        case TerminalRead::Kind::ended: return KeyEvent::input_ended();
        case TerminalRead::Kind::resized: drawing_->resize(); continue;
        case TerminalRead::Kind::palette: set_palette(reader_.palette_found()); continue;
        case TerminalRead::Kind::key: break;
        }
        if (read.key.kind == KeyEvent::Kind::end_of_input) return read.key;
        if (drawing_->big_enough() && !drawing_->message_shown()) return read.key;
        if (read.key.breaks_entry()) return KeyEvent::input_ended();
        held_.push_back(read.key);
    }
}

std::optional<KeyEvent> TerminalDevice::take_held_key() {
    if (held_.empty() || !drawing_->big_enough() || drawing_->message_shown()) return std::nullopt;
    const KeyEvent event = held_.front();
    held_.pop_front();
    return event;
}

}  // namespace

std::unique_ptr<Device> open_terminal_device(Printer& printer) {
    return std::make_unique<TerminalDevice>(printer);
}

}  // namespace kudocard
