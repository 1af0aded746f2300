#include "border_panel.hpp"

#include <array>

#include "console/screen_table.hpp"
#include "design/panel_frame.hpp"

namespace kudocard {
namespace {

constexpr std::array<TextItem, 5> border_heading{{
    {4, 7, blanks(28)},
    {5, 7, "   Please select a border   "},
    {6, 7, blanks(28)},
    {7, 7, " design & press >> ENTER << "},
    {8, 7, blanks(28)},
}};

// A choice: its letter, the label and sample on the button's middle row, the pattern stored.
struct BorderChoice {
    std::string_view letter;
    int top_row;
    int column;
    std::string_view label;
    std::string_view sample;
    std::string_view pattern;
};

constexpr std::array<BorderChoice, 6> border_choices{{
    // letter, top row, column, label, sample, pattern
    {"A", 10, 7, "(A) ", "@@ ", "@@"},
    {"B", 14, 7, "(B) ", "## ", "##"},
    {"C", 18, 7, "(C) ", "$$ ", "$$"},
    {"D", 10, 27, "(D) ", "%% ", "%%"},
    {"E", 14, 27, "(E) ", "&& ", "&&"},
    {"F", 18, 27, "(F) ", "** ", "**"},
}};

void draw_button(Console& console, const BorderChoice& choice) {
    const std::array<TextItem, 4> writes{{
        {choice.top_row, choice.column, blanks(7)},
        {choice.top_row + 1, choice.column, choice.label},
        {choice.top_row + 1, choice.column + 4, choice.sample},
        {choice.top_row + 2, choice.column, blanks(7)},
    }};
    draw_texts(console, writes);
}

}  // namespace

void select_border(Console& console, CertificateDesign& design) {
    start_panel(console, 1);
    draw_viewports(console, triple_frame);
    draw_texts(console, border_heading);
    for (const auto& choice : border_choices) draw_button(console, choice);

    console.move_cursor(21, 20);
    const std::optional<std::string> pattern = border_pattern_for(console.read_field("", true));
    if (!pattern) console.end_program();
    design.border_pattern = *pattern;
}

std::optional<std::string> border_pattern_for(std::string_view entry) {
    std::string pattern = entry.empty() ? std::string() : Console::to_upper(entry);
    if (pattern == "Q") return std::nullopt;
    // Whole-entry tests in letter order; no pattern equals a letter, so at most one applies.
    for (const auto& choice : border_choices)
        if (pattern == choice.letter) pattern = choice.pattern;
    return pattern;
}

}  // namespace kudocard
