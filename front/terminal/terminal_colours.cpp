/*
 * Maps the 16 PC colours to the numbers a terminal understands, and handles the escape sequences
 * for reading palette entries and giving them back. A colour model is chosen first;
 * terminal_colour and palette_entries both take it and both find slots through nearest_256, so the
 * slot a colour is drawn with is the slot that gets redefined. The query for those slots is built
 * as a string, and PaletteReplies sorts the incoming bytes into answers and keys. The colours it
 * found then feed palette_restore. Only PaletteReplies keeps state between calls.
 */
#include "front/terminal/terminal_colours.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include "picture/terminal_picture.hpp"

namespace kudocard {
namespace {

// The ANSI colour numbers (those of ncurses's COLOR_ names).
enum Ansi : std::uint8_t { black_, red_, green_, yellow_, blue_, magenta_, cyan_, white_ };

// PC colour numbers run blue, green, cyan, red; ANSI ones red, green, yellow, blue.
constexpr std::array<int, 8> pc_to_ansi = {black_, blue_,    green_,  cyan_,
                                           red_,   magenta_, yellow_, white_};

}  // namespace

ColourModel choose_colour_model(const ColourFacts& facts) {
    if (!facts.has_colours) return ColourModel::none;
    // The flag wins over the colour count, which is then tested from the largest model down, so a
    // count between two sizes falls to the smaller: 88 colours give ansi16.
    if (facts.direct_flag || facts.colours >= 0x1000000) return ColourModel::direct;
    if (facts.colours >= 256) return ColourModel::palette256;
    if (facts.colours >= 16) return ColourModel::ansi16;
    if (facts.colours >= 8) return ColourModel::ansi8;
    return ColourModel::none;
}

int nearest_256(Rgb shade) {
    constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    auto distance = [&](int r, int g, int b) {
        return (r - shade.r) * (r - shade.r) + (g - shade.g) * (g - shade.g) +
               (b - shade.b) * (b - shade.b);
    };
    // The search starts at 16 because terminals commonly let users restyle entries 0-15. On a tie
    // the strict comparison below keeps the lowest slot. For example, (170, 0, 0) is nearest to
    // (175, 0, 0), slot 16 + 3 * 36 = 124.
    int best = 16, best_distance = INT_MAX;
    for (int i = 16; i < 256; ++i) {
        int r, g, b;
        if (i < 232) {
            r = levels[(i - 16) / 36], g = levels[(i - 16) / 6 % 6], b = levels[(i - 16) % 6];
        } else {
            // The grey ramp, 8 to 238 in steps of 10: (85, 85, 85) takes slot 240, whose level is
            // 88.
            r = g = b = 8 + 10 * (i - 232);
        }
        if (const int d = distance(r, g, b); d < best_distance) best = i, best_distance = d;
    }
    return best;
}

int terminal_colour(ColourModel model, std::uint8_t pc) {
    pc &= 0x0F;
    switch (model) {
    case ColourModel::direct: {
        const Rgb s = pc_shades[pc];
        return (s.r << 16) | (s.g << 8) | s.b;
    }
    case ColourModel::palette256: return nearest_256(pc_shades[pc]);
    // The low three bits are reordered and the bright bit is kept: PC 9 becomes 4 + 8 = 12.
    case ColourModel::ansi16: return pc_to_ansi[pc & 7] + (pc & 8);
    case ColourModel::ansi8: return pc_to_ansi[nearest_of_eight(pc)];
    case ColourModel::none: return pc_to_ansi[pc & 7];
    }
    return 0;
}

std::vector<PaletteEntry> palette_entries(ColourModel model) {
    std::vector<PaletteEntry> entries;
    if (model != ColourModel::palette256) return entries;
    for (const Rgb shade : pc_shades) {
        const int slot = nearest_256(shade);
        // Two shades may share a nearest slot; a second entry would overwrite the first one's
        // shade.
        if (std::ranges::none_of(entries, [&](const PaletteEntry& e) { return e.slot == slot; }))
            entries.push_back({slot, shade});
    }
    return entries;
}

std::string palette_query(const std::vector<int>& slots) {
    std::string query;
    for (const int slot : slots) query += "\x1b]4;" + std::to_string(slot) + ";?\a";
    return query + "\x1b[c";
}

namespace {

// How the bytes at the start of text stand to one of the terminal's answers.
struct Match {
    enum Kind : std::uint8_t { no, partial, whole } kind = no;
    std::size_t length = 0;
};

// Limits how long an unfinished lookalike can be held: at this many bytes without an end it stops
// counting as partial, and scan lets its ESC go as a key.
constexpr std::size_t longest_answer = 64;

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// A colour as xterm reports one (rgb:RRRR/GGGG/BBBB, or a name or #RRGGBB): letters, digits
// and a few marks only, since it goes back to the terminal at the end.
bool is_colour_char(char c) {
    return is_decimal_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
           c == '/' || c == '#' || c == '.';
}

// ESC [ ? digits and semicolons c: the DA1 answer.
Match match_attributes(std::string_view text) {
    constexpr std::string_view start = "\x1b[?";
    // Only the bytes present are compared, so a lone ESC is partial for both matchers and is held
    // until more arrives.
    const std::size_t head = std::min(text.size(), start.size());
    if (text.substr(0, head) != start.substr(0, head)) return {};
    for (std::size_t i = start.size(); i < text.size() && i < longest_answer; ++i) {
        if (text[i] == 'c') return {Match::whole, i + 1};
        if (!is_decimal_digit(text[i]) && text[i] != ';') return {};
    }
    return text.size() < longest_answer ? Match{Match::partial, 0} : Match{};
}

// ESC ] 4 ; slot ; colour, ended by BEL or ESC \: a palette answer.
Match match_colour(std::string_view text, int& slot, std::string& colour) {
    constexpr std::string_view start = "\x1b]4;";
    const std::size_t head = std::min(text.size(), start.size());
    if (text.substr(0, head) != start.substr(0, head)) return {};
    std::size_t i = start.size();
    slot = 0;
    // Three digits at most, so slot cannot overflow; a fourth fails the semicolon test below.
    for (; i < text.size() && is_decimal_digit(text[i]) && i < start.size() + 3; ++i)
        slot = slot * 10 + (text[i] - '0');
    if (i < text.size() && (text[i] != ';' || i == start.size())) return {};
    const std::size_t from = ++i;
    for (; i < text.size() && i < longest_answer; ++i) {
        if (text[i] == '\a' || text[i] == '\x1b') {
            if (i == from) return {};
            if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] != '\\') return {};
            // This ESC may be the first half of ESC \, so the verdict waits for the next byte.
            if (text[i] == '\x1b' && i + 1 == text.size()) return {Match::partial, 0};
            colour.assign(text.substr(from, i - from));
            // The length covers the terminator: ESC ]4;1;#fff and BEL is 11 bytes, or 12 when
            // ended by ESC \.
            return {Match::whole, i + (text[i] == '\a' ? 1 : 2)};
        }
        if (!is_colour_char(text[i])) return {};
    }
    return text.size() < longest_answer ? Match{Match::partial, 0} : Match{};
}

}  // namespace

void PaletteReplies::feed(std::string_view bytes) {
    pending_.append(bytes);
    scan();
}

// Sorts pending_ from the front and stops at the first possible start of an answer. Everything
// from there on stays held, later keys included, which keeps the keys in order.
void PaletteReplies::scan() {
    std::size_t at = 0;
    while (at < pending_.size()) {
        if (pending_[at] != '\x1b') {
            keys_ += pending_[at++];
            continue;
        }
        const std::string_view rest = std::string_view(pending_).substr(at);
        int slot = 0;
        std::string colour;
        const Match attributes = match_attributes(rest);
        const Match answer = match_colour(rest, slot, colour);
        if (attributes.kind == Match::whole) {
            complete_ = true;
            at += attributes.length;
        } else if (answer.kind == Match::whole) {
            found_[slot] = colour;
            at += answer.length;
        } else if (attributes.kind == Match::partial || answer.kind == Match::partial) {
            break;  // the rest of an answer may still come
        } else {
            // Only the ESC is released; the bytes after it are looked at again, as another answer
            // may begin among them. An arrow key's ESC [ A thus passes through one byte at a time.
            keys_ += pending_[at++];
        }
    }
    pending_.erase(0, at);
}

std::string PaletteReplies::take_keys(bool held_too) {
    if (held_too) {
        // Held bytes came after those already in keys_, so appending them keeps the typing order.
        keys_ += pending_;
        pending_.clear();
    }
    return std::exchange(keys_, {});
}

std::string palette_restore(const std::vector<int>& changed,
                            const std::map<int, std::string>& found, std::string_view reset) {
    // Matched by its beginning, since the terminal's string may end in different ways.
    const bool each_alone = reset.starts_with("\x1b]104");
    std::string resets, sets;
    bool reset_whole = false;
    for (const int slot : changed) {
        if (const auto colour = found.find(slot); colour != found.end())
            sets += "\x1b]4;" + std::to_string(slot) + ";" + colour->second + "\a";
        else if (each_alone) resets += "\x1b]104;" + std::to_string(slot) + "\a";
        else reset_whole = !reset.empty();
    }
    // The resets must go first, as a whole reset would undo the colours just set. With 124 found
    // and 34 not, and an OSC 104 reset, 34 is reset alone and then 124 is set.
    return (reset_whole ? std::string(reset) : resets) + sets;
}

}  // namespace kudocard
