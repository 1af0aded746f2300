#include "front/terminal/terminal_screen.hpp"

#define NCURSES_NOMACROS 1
#include <curses.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string>

namespace kudocard {

ColourPairs::ColourPairs(const TerminalCapabilities& capabilities) {
    if (!has_colors()) return;
    start_color();
    use_default_colors();  // colour pair 0, the margin and the size message: the terminal's own
    model_ = choose_colour_model({true, capabilities.direct_colour, COLORS});
    for (std::uint8_t pc = 0; pc < 16; ++pc) colours_[pc] = terminal_colour(model_, pc);
    fixed_pairs_ = COLOR_PAIRS > 256;
}

int ColourPairs::pair_of(std::uint8_t fg, std::uint8_t bg) {
    if (model_ == ColourModel::none) return 0;
    const int ink = colours_[fg & 0x0F], paper = colours_[bg & 0x0F];
    if (!fixed_pairs_) return std::max(0, alloc_pair(ink, paper));
    const int index = (fg & 0x0F) * 16 + (bg & 0x0F);
    if (!pair_ready_[index]) {
        init_extended_pair(index + 1, ink, paper);
        pair_ready_[index] = true;
    }
    return index + 1;
}

TerminalScreen::TerminalScreen(const TerminalFiles& files, const TerminalCapabilities& capabilities)
    : files_(files), capabilities_(capabilities), pairs_(capabilities) {}

bool TerminalScreen::big_enough() const {
    return LINES >= terminal_rows - 1 && COLS >= terminal_columns;
}

void TerminalScreen::present(const Display& display) {
    paint_terminal_picture(display, picture_);
    cursor_ = terminal_cursor(display);
    first_row_ = first_row_of_24(display);
    paper_ = terminal_paper(display);
    show();
}

void TerminalScreen::show() {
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
        files_.put(capabilities_.shape(wanted_shape_));
        cursor_shape_ = wanted_shape_;
    }
}

void TerminalScreen::show_size_message() {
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
void TerminalScreen::draw_picture() {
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
    for (int row = first; row < first + shown_rows; ++row) draw_row(row, top + row - 1, left);
    drawn_ = picture_;
}

// One row of the picture, from its first cell that changed to its last.
void TerminalScreen::draw_row(int row, int line, int left) {
    int first_changed = 0, last_changed = -1;
    for (int column = 1; column <= terminal_columns; ++column) {
        if (drawn_ && terminal_cell(*drawn_, row, column) == terminal_cell(picture_, row, column))
            continue;
        if (last_changed < 0) first_changed = column;
        last_changed = column;
    }
    if (last_changed < 0) return;
    cchar_t cells[terminal_columns];
    for (int column = first_changed; column <= last_changed; ++column) {
        const TerminalCell& cell = terminal_cell(picture_, row, column);
        wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
        if (::wcwidth(text[0]) != 1) text[0] = L'?';
        attr_t attributes = A_NORMAL;
        if (pairs_.model() == ColourModel::none && shown_in_reverse(cell, paper_))
            attributes |= A_REVERSE;
        int pair = pairs_.pair_of(cell.fg, cell.bg);
        setcchar(&cells[column - first_changed], text, attributes,
                 static_cast<short>(std::min(pair, static_cast<int>(SHRT_MAX))), &pair);
    }
    mvwadd_wchnstr(stdscr, line, left + first_changed - 1, cells, last_changed - first_changed + 1);
}

void TerminalScreen::place_cursor() {
    const int line = drawn_top_ + cursor_.row - 1;
    if (!cursor_.shown || line < 0 || line >= LINES) {
        curs_set(0);
        return;
    }
    wmove(stdscr, line, drawn_left_ + cursor_.column - 1);
    if (capabilities_.cursor_shape != nullptr) {
        // Blinking block for overwrite, blinking underline for insert: set once the frame
        // is out (show).
        wanted_shape_ = cursor_.insert ? 3 : 1;
        curs_set(1);
    } else {
        curs_set(cursor_.insert ? 1 : 2);
    }
}

void TerminalScreen::resize() {
    winsize size{};
    if (::ioctl(files_.out_fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    erase();
    drawn_.reset();
    message_shown_ = false;
    show();
}

void TerminalScreen::give_back_shape() {
    // Shape 0, where Se would set one of its own choosing.
    if (cursor_shape_ >= 0) files_.put(capabilities_.shape(0));
}

}  // namespace kudocard
