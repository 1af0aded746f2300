#include "front/terminal/terminal_device.hpp"

#define NCURSES_NOMACROS 1
#include <curses.h>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "console/colours.hpp"
#include "system/end_signals.hpp"
#include "system/signal_guard.hpp"
#include "system/write_all.hpp"
#include "keyboard/terminal_keys.hpp"
#include "picture/terminal_picture.hpp"

namespace kudocard {
namespace {

// Written to when the terminal changes its size, so that the wait cannot miss a change that
// comes just before it begins.
int resize_wake_fd = -1;

extern "C" void on_size_change(int) {
    const int saved_errno = errno;
    const char byte = 1;
    if (resize_wake_fd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(resize_wake_fd, &byte, 1);
    errno = saved_errno;
}

// A terminal capability's string, or nullptr where the terminal lacks it or cancels it.
const char* capability(const char* name) {
    const char* text = tigetstr(name);
    return text == nullptr || text == reinterpret_cast<char*>(-1) ? nullptr : text;
}

// How the terminal's colours are chosen for the 16 PC colours.
enum class ColourModel : std::uint8_t {
    none,        // no colours
    ansi8,       // 8 colours: the nearest of the eight
    ansi16,      // the 16 ANSI colours, nearest to the PC's
    palette256,  // the 256-colour palette: the nearest entries, redefined to the exact shades
                 // where the terminal can change colours
    direct,      // direct colour: the exact shades
};

// The xterm 256-colour palette entry (16-255) nearest to a shade; these slots are what the
// terminal shows even if it ignores a request to redefine them.
int nearest_256(Rgb shade) {
    constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    auto distance = [&](int r, int g, int b) {
        return (r - shade.r) * (r - shade.r) + (g - shade.g) * (g - shade.g) +
               (b - shade.b) * (b - shade.b);
    };
    int best = 16, best_distance = INT_MAX;
    for (int i = 16; i < 256; ++i) {
        int r, g, b;
        if (i < 232) {
            r = levels[(i - 16) / 36], g = levels[(i - 16) / 6 % 6], b = levels[(i - 16) % 6];
        } else {
            r = g = b = 8 + 10 * (i - 232);
        }
        if (const int d = distance(r, g, b); d < best_distance) best = i, best_distance = d;
    }
    return best;
}

// PC colour numbers run blue, green, cyan, red; ANSI ones red, green, yellow, blue.
constexpr int pc_to_ansi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class TerminalDevice final : public Device {
public:
    explicit TerminalDevice(Printer& printer);
    ~TerminalDevice() override;
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    void present(const Display& display) override;
    std::optional<KeyEvent> wait_event(Instant deadline) override;
    Instant now() override { return Clock::now(); }
    void beep() override;
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        return printer_.start(rows);
    }
    void prepare_print() override { printer_.prepare(); }
    void restore() override;

private:
    std::optional<KeyEvent> next_event(Instant deadline);
    std::optional<KeyEvent> take_held_key();
    std::optional<KeyEvent> on_resize();
    void watch_size();
    void stop_watching_size();
    bool size_changed();  // whether the terminal changed its size since the last look
    void open_files();
    void close_files();
    void set_up_colours();
    void set_up_palette();
    // 24 rows are enough: the view then leaves out row 1 or row 25 (first_row_of_24).
    bool big_enough() const { return LINES >= terminal_rows - 1 && COLS >= terminal_columns; }
    void show();  // draws the last picture, or the size message, and updates the terminal
    void show_size_message();
    void draw_picture();
    void place_cursor();
    void put_string(const char* text);
    int colour_of(std::uint8_t pc) const;
    int pair_of(std::uint8_t fg, std::uint8_t bg);

    std::string fault_restore_bytes() const;
    std::string palette_reset() const;

    Printer& printer_;
    // Before newterm: ncurses then leaves the ending signals to us.
    EndSignals signals_;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    bool own_files_ = false;
    int in_fd_ = -1;
    SCREEN* screen_ = nullptr;
    bool restored_ = false;
    bool ended_ = false;      // end of file: no more bytes will come
    TerminalKeys keys_;       // the bytes read, decoded to keys
    bool beep_owed_ = false;  // input refused since the last wait: one beep for them all
    Instant last_bell_{};     // when the bell last rang
    static constexpr Clock::duration bell_length = std::chrono::milliseconds(100);
    int resize_pipe_[2] = {-1, -1};            // readable once the terminal has changed its size
    std::optional<SignalGuard> size_handler_;  // SIGWINCH, while the size is watched

    ColourModel colours_ = ColourModel::none;
    std::vector<int> changed_slots_;  // palette entries redefined, given back at the end
    int slots_[16] = {};              // palette256: the palette entry of each PC colour
    bool fixed_pairs_ = false;        // pair 1 + 16 fg + bg, set up on first use
    bool pair_ready_[256] = {};

    TerminalPicture picture_{};  // the last picture presented
    TerminalCursor cursor_{};
    int first_row_ = 1;                     // the picture's first row shown in 24 rows
    std::uint8_t paper_ = black;            // the screen's own background (no colours)
    std::optional<TerminalPicture> drawn_;  // what stdscr holds, when it holds a picture
    int drawn_top_ = 0, drawn_left_ = 0;    // where on the terminal picture row 1 was drawn
    bool message_shown_ = false;
    int cursor_shape_ = -1;      // the shape last asked for with Ss
    int wanted_shape_ = -1;      // the shape the cursor now needs
    std::deque<KeyEvent> held_;  // keys typed while the size message showed
};

TerminalDevice::TerminalDevice(Printer& printer) : printer_(printer) {
    // Characters go out and come in as UTF-8; the terminal is taken to speak it even when
    // the locale does not say so.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    open_files();
    termios found{};
    const bool modes_known = ::tcgetattr(::fileno(out_), &found) == 0;

    screen_ = newterm(nullptr, out_, in_);
    if (screen_ != nullptr) set_term(screen_);
    // A screen is drawn by placing the cursor: a terminal that cannot (dumb, a printing
    // terminal) is no use.
    char* cup = screen_ != nullptr ? tigetstr("cup") : nullptr;
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        close_files();
        const char* type = std::getenv("TERM");
        throw DeviceUnavailable(std::string("cannot use the terminal type '") + (type ? type : "") +
                                "' (is TERM set right?)");
    }
    raw();  // Ctrl-C comes in as a key (byte 3), Ctrl-S and Ctrl-Q too
    noecho();
    nonl();
    // The keys are read and decoded here (terminal_keys), not by ncurses; and a frame is drawn
    // whole even while keys are waiting.
    typeahead(-1);
    watch_size();
    curs_set(0);
    set_up_colours();
    erase();
    wnoutrefresh(stdscr);
    doupdate();
    set_up_palette();
    if (modes_known) signals_.set_fault_restore(::fileno(out_), found, fault_restore_bytes());
}

TerminalDevice::~TerminalDevice() {
    restore();
    stop_watching_size();
    delscreen(screen_);
    signals_.forget_fault_restore();
    close_files();
}

// What gives the terminal back as restore() and endwin do, for a fault's handler to write:
// plain attributes, the terminal's own cursor shape, the palette entries changed, the
// cursor shown, the keypad's normal mode, the screen the program found.
std::string TerminalDevice::fault_restore_bytes() const {
    std::string bytes;
    if (const char* plain = capability("sgr0")) bytes += plain;
    if (const char* shape = capability("Ss")) bytes += tiparm(shape, 0);
    bytes += palette_reset();
    for (const char* name : {"cnorm", "rmkx", "rmcup"})
        if (const char* text = capability(name)) bytes += text;
    return bytes;
}

// The palette entries the program changed, each given back alone where the terminal resets
// them with OSC 104, else all at once.
std::string TerminalDevice::palette_reset() const {
    const char* reset = capability("oc");
    if (reset == nullptr || changed_slots_.empty()) return {};
    const std::string oc = reset;
    if (oc.rfind("\x1b]104", 0) != 0) return oc;
    std::string each;
    for (int slot : changed_slots_) each += "\x1b]104;" + std::to_string(slot) + "\a";
    return each;
}

void TerminalDevice::open_files() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        const int fd2 = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        out_ = fd2 >= 0 ? ::fdopen(fd2, "w") : nullptr;
        in_ = ::fdopen(fd, "r");
        if (out_ && in_) {
            own_files_ = true;
            in_fd_ = fd;
            return;
        }
        if (out_) std::fclose(out_);
        else if (fd2 >= 0) ::close(fd2);
        if (in_) std::fclose(in_);
        else ::close(fd);
        out_ = in_ = nullptr;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        throw DeviceUnavailable(
            "no terminal to show the screen in (standard input and output "
            "are not a terminal)");
    out_ = stdout;
    in_ = stdin;
    in_fd_ = STDIN_FILENO;
}

void TerminalDevice::close_files() {
    if (!own_files_) return;
    std::fclose(out_);
    std::fclose(in_);
    own_files_ = false;
}

void TerminalDevice::set_up_colours() {
    if (!has_colors()) return;
    start_color();
    use_default_colors();  // colour pair 0, the margin and the size message: the terminal's own
    if (tigetflag("RGB") > 0 || COLORS >= 0x1000000) {
        colours_ = ColourModel::direct;
    } else if (COLORS >= 256) {
        colours_ = ColourModel::palette256;
        for (int i = 0; i < 16; ++i)
            slots_[i] = nearest_256(pc_shades[static_cast<std::size_t>(i)]);
    } else if (COLORS >= 16) {
        colours_ = ColourModel::ansi16;
    } else if (COLORS >= 8) {
        colours_ = ColourModel::ansi8;
    }
    fixed_pairs_ = COLOR_PAIRS > 256;
}

// The 256-colour slots redefined to the exact shades, where the terminal can. The strings go
// out by the program itself, not by init_color: ncurses would reset the whole palette (oc)
// when it leaves, where only the entries changed are to be given back.
void TerminalDevice::set_up_palette() {
    const char* initc = capability("initc");
    if (colours_ != ColourModel::palette256 || initc == nullptr || tigetflag("ccc") <= 0) return;
    // initc takes levels of 0-1000 and scales them back to 0-255 rounding down: the level
    // that gives back exactly the 8-bit shade is the one rounded up.
    auto level = [](std::uint8_t shade) { return (shade * 1000 + 254) / 255; };
    for (int i = 0; i < 16; ++i) {
        if (std::find(changed_slots_.begin(), changed_slots_.end(), slots_[i]) !=
            changed_slots_.end())
            continue;
        const Rgb s = pc_shades[static_cast<std::size_t>(i)];
        put_string(tiparm(initc, slots_[i], level(s.r), level(s.g), level(s.b)));
        changed_slots_.push_back(slots_[i]);
    }
}

int TerminalDevice::colour_of(std::uint8_t pc) const {
    pc &= 0x0F;
    switch (colours_) {
    case ColourModel::direct: {
        const Rgb s = pc_shades[pc];
        return (s.r << 16) | (s.g << 8) | s.b;
    }
    case ColourModel::palette256: return slots_[pc];
    case ColourModel::ansi16: return pc_to_ansi[pc & 7] + (pc & 8);
    case ColourModel::ansi8: return pc_to_ansi[nearest_of_eight(pc)];
    case ColourModel::none: return pc_to_ansi[pc & 7];
    }
    return 0;
}

int TerminalDevice::pair_of(std::uint8_t fg, std::uint8_t bg) {
    if (colours_ == ColourModel::none) return 0;
    if (!fixed_pairs_) return std::max(0, alloc_pair(colour_of(fg), colour_of(bg)));
    const int index = (fg & 0x0F) * 16 + (bg & 0x0F);
    if (!pair_ready_[index]) {
        init_extended_pair(index + 1, colour_of(fg), colour_of(bg));
        pair_ready_[index] = true;
    }
    return index + 1;
}

void TerminalDevice::present(const Display& display) {
    if (restored_) return;
    picture_ = paint_terminal_picture(display);
    cursor_ = terminal_cursor(display);
    first_row_ = first_row_of_24(display);
    paper_ = terminal_paper(display);
    show();
}

void TerminalDevice::show() {
    if (!big_enough()) {
        show_size_message();
        return;
    }
    if (message_shown_) {
        erase();
        drawn_.reset();
        message_shown_ = false;
    }
    draw_picture();
    place_cursor();
    wnoutrefresh(stdscr);
    doupdate();
    if (wanted_shape_ >= 0 && wanted_shape_ != cursor_shape_) {
        put_string(tiparm(capability("Ss"), wanted_shape_));
        cursor_shape_ = wanted_shape_;
    }
}

void TerminalDevice::show_size_message() {
    erase();
    attrset(A_NORMAL);
    const std::string message = "KUDOCARD needs a terminal of at least 80 x 24; this one is " +
                                std::to_string(COLS) + " x " + std::to_string(LINES) + ".";
    // Wrapped between words at the terminal's width.
    const std::size_t width = static_cast<std::size_t>(std::max(COLS, 1));
    std::size_t start = 0;
    for (int row = 0; row < LINES && start < message.size(); ++row) {
        std::size_t end = std::min(message.size(), start + width);
        if (end < message.size()) {
            const std::size_t blank = message.rfind(' ', end);
            if (blank != std::string::npos && blank > start) end = blank;
        }
        mvaddnstr(row, 0, message.c_str() + start, static_cast<int>(end - start));
        start = end;
        while (start < message.size() && message[start] == ' ') ++start;
    }
    curs_set(0);
    drawn_.reset();
    message_shown_ = true;
    wnoutrefresh(stdscr);
    doupdate();
}

// The picture centred on a larger terminal; on one of 24 rows, rows 1-24 or 2-25 of it at
// the top. The margin keeps the terminal's own colours (colour pair 0). Hands ncurses only
// the cells that differ from what stdscr already holds; ncurses in turn sends the terminal
// only what differs from the screen it shows.
void TerminalDevice::draw_picture() {
    const int shown_rows = std::min(LINES, terminal_rows);
    const int first = shown_rows < terminal_rows ? first_row_ : 1;
    const int top = (LINES - shown_rows) / 2 - (first - 1);  // terminal line of picture row 1
    const int left = (COLS - terminal_columns) / 2;
    if (!drawn_ || top != drawn_top_ || left != drawn_left_) {
        erase();
        drawn_.reset();
        drawn_top_ = top;
        drawn_left_ = left;
    }
    cchar_t line[terminal_columns];
    for (int row = first; row < first + shown_rows; ++row) {
        int first_changed = 0, last_changed = -1;
        for (int column = 1; column <= terminal_columns; ++column) {
            if (drawn_ &&
                terminal_cell(*drawn_, row, column) == terminal_cell(picture_, row, column))
                continue;
            if (last_changed < 0) first_changed = column;
            last_changed = column;
        }
        if (last_changed < 0) continue;
        for (int column = first_changed; column <= last_changed; ++column) {
            const TerminalCell& cell = terminal_cell(picture_, row, column);
            wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
            if (::wcwidth(text[0]) != 1) text[0] = L'?';
            attr_t attributes = A_NORMAL;
            if (colours_ == ColourModel::none && shown_in_reverse(cell, paper_))
                attributes |= A_REVERSE;
            int pair = pair_of(cell.fg, cell.bg);
            setcchar(&line[column - first_changed], text, attributes,
                     static_cast<short>(std::min(pair, static_cast<int>(SHRT_MAX))), &pair);
        }
        mvwadd_wchnstr(stdscr, top + row - 1, left + first_changed - 1, line,
                       last_changed - first_changed + 1);
    }
    drawn_ = picture_;
}

void TerminalDevice::place_cursor() {
    const int line = drawn_top_ + cursor_.row - 1;
    if (!cursor_.shown || line < 0 || line >= LINES) {
        curs_set(0);
        return;
    }
    wmove(stdscr, line, drawn_left_ + cursor_.column - 1);
    if (capability("Ss") != nullptr) {
        // Blinking block for overwrite, blinking underline for insert: set once the frame
        // is out (show).
        wanted_shape_ = cursor_.insert ? 3 : 1;
        curs_set(1);
    } else {
        curs_set(cursor_.insert ? 1 : 2);
    }
}

// A capability string ncurses has no call for, written to the terminal that ncurses draws
// on, right where the drawing stands: ncurses has sent everything it holds by the end of
// each doupdate, and the string goes out at once behind it.
void TerminalDevice::put_string(const char* text) {
    if (text == nullptr) return;
    std::fflush(out_);
    write_all(::fileno(out_), text, std::strlen(text));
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
    // Before the alternate screen is left: the terminal's own cursor shape (shape 0, where
    // Se would set one of its own choosing), and the palette entries the program changed,
    // each given back alone where the terminal resets them with OSC 104, else all at once.
    if (cursor_shape_ >= 0) put_string(tiparm(capability("Ss"), 0));
    if (const std::string reset = palette_reset(); !reset.empty()) put_string(reset.c_str());
    curs_set(1);
    endwin();
}

// Keys typed while the size message hides the picture are held until it is back; Ctrl-C then
// ends the program, as a signal does.
std::optional<KeyEvent> TerminalDevice::wait_event(Instant deadline) {
    for (;;) {
        if (std::optional<KeyEvent> held = take_held_key()) return held;
        std::optional<KeyEvent> event = next_event(deadline);
        if (!event || event->kind == KeyEvent::Kind::end_of_input) return event;
        if (big_enough() && !message_shown_) return event;
        if (event->breaks_entry()) return KeyEvent::input_ended();
        held_.push_back(*event);
    }
}

std::optional<KeyEvent> TerminalDevice::take_held_key() {
    if (held_.empty() || !big_enough() || message_shown_) return std::nullopt;
    const KeyEvent event = held_.front();
    held_.pop_front();
    return event;
}

// The terminal changed its size: the picture drawn afresh, or the size message; once the
// picture is back, the first of the keys held meanwhile.
std::optional<KeyEvent> TerminalDevice::on_resize() {
    winsize size{};
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    erase();
    drawn_.reset();
    message_shown_ = false;
    show();
    return take_held_key();
}

// The size change comes as SIGWINCH, which ncurses would handle only in its own key reading:
// the handler here wakes the wait instead.
void TerminalDevice::watch_size() {
    if (::pipe2(resize_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    resize_wake_fd = resize_pipe_[1];
    size_handler_.emplace(SIGWINCH, on_size_change, SA_RESTART);
}

void TerminalDevice::stop_watching_size() {
    if (resize_pipe_[0] < 0) return;
    size_handler_.reset();
    resize_wake_fd = -1;
    ::close(resize_pipe_[0]);
    ::close(resize_pipe_[1]);
    resize_pipe_[0] = resize_pipe_[1] = -1;
}

bool TerminalDevice::size_changed() {
    char bytes[64];
    bool changed = false;
    while (resize_pipe_[0] >= 0 && ::read(resize_pipe_[0], bytes, sizeof bytes) > 0) changed = true;
    return changed;
}

// The device only reads: the bytes go to the decoder with the time they came, and its keys
// come out. It waits for the deadline, for more bytes, for the time that decides the bytes
// held back (a lone Esc, a character cut between reads), or for a size change; nothing else
// wakes it.
std::optional<KeyEvent> TerminalDevice::next_event(Instant deadline) {
    for (;;) {
        if (end_signal() != 0 || restored_) return KeyEvent::input_ended();
        if (size_changed()) {
            if (std::optional<KeyEvent> held = on_resize()) return held;
            continue;
        }
        if (const std::optional<TerminalInput> input = keys_.next(Clock::now())) {
            if (input->kind == TerminalInput::Kind::key) return input->key;
            beep_owed_ = true;  // an unknown sequence, broken UTF-8, a character not on the PC
            continue;
        }
        if (ended_) return KeyEvent::input_ended();  // once the keys read before the end are out

        const Instant now = Clock::now();
        Instant wake = deadline;
        if (const std::optional<Instant> decided = keys_.decision_time())
            wake = std::min(wake, *decided);
        int timeout_ms = -1;
        if (wake != Instant::max()) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
            timeout_ms = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
        }
        if (timeout_ms != 0 && beep_owed_) {
            beep_owed_ = false;
            beep();
        }
        // An ending signal or a size change that comes after the checks above still ends
        // this wait at once.
        switch (wait_readable(in_fd_, timeout_ms, resize_pipe_[0])) {
        case WaitOutcome::ended:  // looked at next round
            continue;
        case WaitOutcome::nothing:
            if (Clock::now() >= deadline) return std::nullopt;
            continue;  // the time that decides held bytes, or another signal
        case WaitOutcome::failed: ended_ = true; continue;
        case WaitOutcome::ready: break;
        }
        pollfd state{in_fd_, POLLIN, 0};
        if (::poll(&state, 1, 0) <= 0) continue;  // the size change woke it
        if (state.revents & POLLIN) {
            char bytes[4096];
            const ssize_t got = ::read(in_fd_, bytes, sizeof bytes);
            if (got > 0)
                keys_.feed(std::string_view(bytes, static_cast<std::size_t>(got)), Clock::now());
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
        } else if (state.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            ended_ = true;
        }
    }
}

}  // namespace

std::unique_ptr<Device> open_terminal_device(Printer& printer) {
    return std::make_unique<TerminalDevice>(printer);
}

}  // namespace kudocard
