// The terminal's screen as ncurses draws it: the last picture presented, centred, with only
// what changed handed to ncurses; the size message where the terminal is too small; the
// cursor and its shape. Used once ncurses has the terminal (newterm).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "console/display.hpp"
#include "front/terminal/terminal_capabilities.hpp"
#include "front/terminal/terminal_colours.hpp"
#include "front/terminal/terminal_files.hpp"
#include "picture/terminal_picture.hpp"

namespace kudocard {

// ncurses's colours for the PC's: started where the terminal has them, and a colour pair for
// each ink and paper, made on first use.
class ColourPairs {
public:
    explicit ColourPairs(const TerminalCapabilities& capabilities);

    ColourModel model() const { return model_; }
    int pair_of(std::uint8_t fg, std::uint8_t bg);

private:
    ColourModel model_ = ColourModel::none;
    std::array<int, 16> colours_{};  // the terminal's colour number for each PC colour
    bool fixed_pairs_ = false;       // pair 1 + 16 fg + bg, set up on first use
    bool pair_ready_[256] = {};
};

class TerminalScreen {
public:
    TerminalScreen(const TerminalFiles& files, const TerminalCapabilities& capabilities);

    ColourModel colour_model() const { return pairs_.model(); }

    void present(const Display& display);
    // 24 rows are enough: the view then leaves out row 1 or row 25 (first_row_of_24).
    bool big_enough() const;
    // Whether the size message hides the picture.
    bool message_shown() const { return message_shown_; }
    // The terminal changed its size: the picture drawn afresh, or the size message.
    void resize();
    // The terminal's own cursor shape back, where the program changed it.
    void give_back_shape();

private:
    void show();  // draws the last picture, or the size message, and updates the terminal
    void show_size_message();
    void draw_picture();
    void draw_row(int row, int line, int left);
    void place_cursor();

    const TerminalFiles& files_;
    const TerminalCapabilities& capabilities_;
    ColourPairs pairs_;

    TerminalPicture picture_{};  // the last picture presented
    TerminalCursor cursor_{};
    int first_row_ = 1;                     // the picture's first row shown in 24 rows
    std::uint8_t paper_ = black;            // the screen's own background (no colours)
    std::optional<TerminalPicture> drawn_;  // what stdscr holds, when it holds a picture
    int drawn_top_ = 0, drawn_left_ = 0;    // where on the terminal picture row 1 was drawn
    bool message_shown_ = false;
    int cursor_shape_ = -1;  // the shape last asked for with Ss
    int wanted_shape_ = -1;  // the shape the cursor now needs
};

}  // namespace kudocard
