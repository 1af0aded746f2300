// read_field: one line of keyboard entry after "? ", edited in place on the screen.
//
// The line lives on the screen from the cell where it started; a character's cell is found
// by counting from there, so when the echo scrolls the text area the start row moves up with
// it. Characters that lengthen the line go through the writing rules (deferred wrap, line
// end, scroll); characters already on the screen are repainted in their cells.
#include "field_editor.hpp"

#include <algorithm>

#include "console.hpp"

namespace kudocard {

std::optional<std::string> parse_field_value(std::string_view line) {
    const auto is_blank_or_tab = [](char ch) { return ch == ' ' || ch == '\t'; };
    std::size_t i = 0;
    while (i < line.size() && is_blank_or_tab(line[i])) ++i;
    if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return std::string(line.substr(i + 1));
        const std::string_view rest = line.substr(close + 1);
        if (!std::all_of(rest.begin(), rest.end(), is_blank_or_tab)) return std::nullopt;
        return std::string(line.substr(i + 1, close - i - 1));
    }
    std::string_view value = line.substr(i);
    if (value.find(',') != std::string_view::npos) return std::nullopt;
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return std::string(value);
}

// What a key does to the line. A key with a character code is looked up by the code alone, an
// extended key by its scan code; several keys may do one thing.
enum class Action : std::uint8_t {
    none,  // other control codes, function keys and keys the editor does not know
    type,  // a character code from 32 up: overwrite, extend or insert
    backspace,
    tab,
    clear,  // the whole line
    delete_here,
    delete_to_end,
    left,
    right,
    line_start,
    line_end,
    word_left,
    word_right,
    switch_insert,
    refuse,  // a key with no place in a line: a beep
};

struct KeyAction {
    std::uint8_t ch;    // the character code, or 0 for an extended key
    std::uint8_t scan;  // an extended key's scan code
    Action action;
};

constexpr KeyAction key_actions[] = {
    // character code, scan code, action
    {chars::backspace, 0, Action::backspace},
    {chars::tab, 0, Action::tab},
    {chars::escape, 0, Action::clear},
    {chars::ctrl_u, 0, Action::clear},
    {0, scan::del, Action::delete_here},
    {chars::ctrl_e, 0, Action::delete_to_end},
    {0, scan::ctrl_end, Action::delete_to_end},
    {0, scan::left, Action::left},
    {0, scan::right, Action::right},
    {chars::ctrl_k, 0, Action::line_start},
    {0, scan::home, Action::line_start},
    {chars::ctrl_n, 0, Action::line_end},
    {0, scan::end, Action::line_end},
    {chars::ctrl_b, 0, Action::word_left},
    {0, scan::ctrl_left, Action::word_left},
    {chars::ctrl_f, 0, Action::word_right},
    {0, scan::ctrl_right, Action::word_right},
    {chars::ctrl_r, 0, Action::switch_insert},
    {0, scan::insert, Action::switch_insert},
    {0, scan::up, Action::refuse},
    {0, scan::down, Action::refuse},
    {0, scan::page_up, Action::refuse},
    {0, scan::page_down, Action::refuse},
    {0, scan::ctrl_home, Action::refuse},
};

constexpr Action action_of(const KeyEvent& key) {
    for (const KeyAction& entry : key_actions)
        if (key.ch != 0 ? entry.ch == key.ch : entry.ch == 0 && entry.scan == key.scan)
            return entry.action;
    if (key.ch >= 32) return Action::type;
    if (key.ch == 0 && scan::is_alt_letter_or_digit(key.scan)) return Action::refuse;
    return Action::none;
}

class FieldEditor {
public:
    FieldEditor(Console& console, Screen& screen, const Console::FieldWatch& watch)
        : c_(console), s_(screen), d_(screen.display()), watch_(watch) {}

    std::string run(std::string_view prompt, bool line_end) {
        for (;;) {
            s_.write_raw(prompt);
            s_.write_raw("? ");
            edit();
            if (line_end) s_.line_end();
            if (std::optional<std::string> value = parse_field_value(line_)) return *value;
            s_.line_end();
            s_.write_raw("Redo from start");
            s_.line_end();
        }
    }

private:
    struct Place {
        int row, column;
    };

    // Edits one line from the cursor; on Enter leaves the cursor at the edit position.
    void edit() {
        start_ = {d_.cursor_row, d_.cursor_column};
        seen_scrolls_ = s_.scrolls();
        line_.clear();
        pos_ = 0;
        insert_ = false;
        for (;;) {
            show_mark();
            const KeyEvent key = take_key();
            if (key.ch == chars::enter) break;
            handle(key);
            if (watch_)
                if (std::optional<std::string> value = parse_field_value(line_)) watch_(*value);
        }
        insert_ = false;
        s_.hide_mark();
        place_cursor(pos_ == line_.size() ? after(line_.size()) : at(pos_));
    }

    // The next key; Ctrl-Break or Ctrl-C anywhere among the waiting keys ends the program
    // at once.
    KeyEvent take_key() {
        if (std::optional<KeyEvent> key = c_.take_key_unless_break()) return *key;
        // "*Break*" goes right after the typed text.
        s_.hide_mark();
        place_cursor(after(line_.size()));
        c_.report_break();
    }

    void handle(const KeyEvent& key) {
        switch (action_of(key)) {
        case Action::type: return type(key.ch);
        case Action::backspace:
            if (pos_ > 0) {
                --pos_;
                erase(pos_, 1);
            } else if (!line_.empty()) {
                erase(0, 1);
            }
            return;
        case Action::tab:
            for (std::size_t n = 8 - pos_ % 8; n > 0; --n) type(' ');
            return;
        case Action::clear:
            erase(0, line_.size());
            pos_ = 0;
            insert_ = false;
            return;
        case Action::delete_here:
            if (pos_ < line_.size()) erase(pos_, 1);
            return;
        case Action::delete_to_end: return delete_to_end();
        case Action::left: return move_to(pos_ > 0 ? pos_ - 1 : 0);
        case Action::right:
            insert_ = false;
            if (pos_ < line_.size()) ++pos_;
            else type(' ');
            return;
        case Action::line_start: return move_to(0);
        case Action::line_end: return move_to(line_.size());
        case Action::word_left: return move_to(previous_word());
        case Action::word_right: return move_to(next_word());
        case Action::switch_insert: insert_ = !insert_; return;
        case Action::refuse: c_.beep(); return;
        case Action::none: return;
        }
    }

    // A character key at the edit position: overwrite, extend or insert.
    void type(std::uint8_t ch) {
        if (!insert_ && pos_ < line_.size()) {
            line_[pos_] = static_cast<char>(ch);
            paint(pos_);
            ++pos_;
            return;
        }
        if (line_.size() >= field_limit) {
            c_.beep();
            return;
        }
        line_.insert(pos_, 1, static_cast<char>(ch));
        // The line's new last character goes on the screen by the writing rules, which may
        // wrap and scroll; the characters it pushed along are repainted in their cells.
        place_cursor(after(line_.size() - 1));
        s_.put_char(static_cast<std::uint8_t>(line_.back()));
        follow_scrolls();
        for (std::size_t i = pos_; i + 1 < line_.size(); ++i) paint(i);
        ++pos_;
    }

    // Deletes count characters from index from: the rest is written again further left and
    // the freed cells are blanked.
    void erase(std::size_t from, std::size_t count) {
        const std::size_t old_size = line_.size();
        line_.erase(from, count);
        for (std::size_t i = from; i < line_.size(); ++i) paint(i);
        for (std::size_t i = line_.size(); i < old_size; ++i) paint_at(at(i), ' ');
        pos_ = std::min(pos_, line_.size());
    }

    void delete_to_end() {
        if (pos_ < line_.size()) erase(pos_, line_.size() - pos_);
        insert_ = false;
    }

    void move_to(std::size_t position) {
        pos_ = std::min(position, line_.size());
        insert_ = false;
    }

    static bool is_word(char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    }
    std::size_t previous_word() const {
        std::size_t p = pos_;
        while (p > 0 && !is_word(line_[p - 1])) --p;
        while (p > 0 && is_word(line_[p - 1])) --p;
        return p;
    }
    std::size_t next_word() const {
        std::size_t p = pos_;
        while (p < line_.size() && is_word(line_[p])) ++p;
        while (p < line_.size() && !is_word(line_[p])) ++p;
        return p;
    }

    // The cell of the line's character i.
    Place at(std::size_t i) const {
        const long offset = start_.column - 1 + static_cast<long>(i);
        const int width = d_.columns;
        return {start_.row + static_cast<int>(offset / width),
                static_cast<int>(offset % width) + 1};
    }
    // Where the cursor stands after writing characters 0 to i - 1: past the end of a full
    // row rather than at the start of the next one.
    Place after(std::size_t i) const {
        const long offset = start_.column - 1 + static_cast<long>(i);
        const int width = d_.columns;
        if (offset > 0 && offset % width == 0)
            return {start_.row + static_cast<int>(offset / width) - 1, width + 1};
        return at(i);
    }

    void place_cursor(Place p) { s_.place_cursor(p.row, p.column); }
    void paint(std::size_t i) { paint_at(at(i), static_cast<std::uint8_t>(line_[i])); }
    void paint_at(Place p, std::uint8_t ch) {
        if (p.row >= 1 && p.row <= screen_rows && p.column >= 1 && p.column <= d_.columns)
            s_.paint_cell(p.row, p.column, ch);
    }
    void follow_scrolls() {
        start_.row -= static_cast<int>(s_.scrolls() - seen_scrolls_);
        seen_scrolls_ = s_.scrolls();
    }

    void show_mark() {
        const Place p = at(pos_);
        s_.show_mark(p.row, p.column, insert_);
    }

    Console& c_;  // the keys, the beep and the break
    Screen& s_;   // what the line shows
    const Display& d_;
    const Console::FieldWatch& watch_;
    std::string line_;
    std::size_t pos_ = 0;
    bool insert_ = false;
    Place start_{1, 1};
    long seen_scrolls_ = 0;
};

std::string Console::read_field(std::string_view prompt, bool line_end) {
    return read_field(prompt, line_end, nullptr);
}

std::string Console::read_field(std::string_view prompt, bool line_end, const FieldWatch& watch) {
    return FieldEditor(*this, screen_, watch).run(prompt, line_end);
}

}  // namespace kudocard
