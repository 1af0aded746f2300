#include "entry_panels.hpp"

#include <array>
#include <span>

#include "console/screen_table.hpp"

namespace kudocard {
namespace {

// Two light cyan outlines around the panel and a light cyan box below the prompt block.
constexpr std::array<ViewportItem, 3> panel_frame{{
    // x1, y1, x2, y2, fill, border
    {40, 60, 294, 120, 1, 2},
    {36, 14, 298, 124, std::nullopt, 1},
    {38, 16, 296, 122, std::nullopt, 1},
}};

constexpr int prompt_column = 8;

// Rows 3-7 on the dark grey above the box; the two variable lines are rows 4 and 5.
constexpr std::string_view prompt_top = blanks(29);
constexpr std::array<TextItem, 2> prompt_bottom{{
    {6, 8, " Certificate and then press  "},
    {7, 8, "        >> ENTER <<          "},
}};

// Blanks that cut the dark grey entry bar out of the box.
constexpr std::array<TextItem, 3> entry_bar{{
    {11, 8, blanks(28)},
    {12, 8, blanks(28)},
    {13, 8, blanks(28)},
}};

constexpr std::array<TextItem, 7> reason_examples{{
    {17, 10, "        EXAMPLES            "},
    {18, 8, blanks(28)},
    {19, 11, " WORLDS GREATEST KID        "},
    {20, 11, " SMARTEST KID IN CLASS      "},
    {21, 11, " WORLDS BEST SPELLER        "},
    {22, 11, " MATHEMATICS WHIZ           "},
    {23, 11, " MOST TARDY OF YEAR         "},
}};

enum class AfterEntry {
    blank_bar_row,  // row 13 of the bar painted over again; the panel stays on the screen
    reset_screen,   // the reset pair clears the whole screen
};

// What makes one panel different from the others.
struct PanelVariant {
    std::string_view prompt_line_1;  // row 4
    std::string_view prompt_line_2;  // row 5
    std::span<const TextItem> examples;
    std::string CertificateDesign::*field;
    AfterEntry after;
};

constexpr PanelVariant recipient_panel{" Type in the name of person  ",
                                       "  who is to be awarded the   ",
                                       {},
                                       &CertificateDesign::recipient,
                                       AfterEntry::blank_bar_row};
constexpr PanelVariant presenter_panel{" Type in the name of person  ",
                                       "       who is awarding       ",
                                       {},
                                       &CertificateDesign::presenter,
                                       AfterEntry::blank_bar_row};
constexpr PanelVariant reason_panel{" Type in the reason for the  ",
                                    "  presentation of the Award  ", reason_examples,
                                    &CertificateDesign::reason, AfterEntry::reset_screen};

void run_entry_panel(Console& console, CertificateDesign& design, const PanelVariant& panel) {
    start_panel(console, 8);
    draw_viewports(console, panel_frame);

    const std::array<TextItem, 3> prompt_top_rows{{
        {3, prompt_column, prompt_top},
        {4, prompt_column, panel.prompt_line_1},
        {5, prompt_column, panel.prompt_line_2},
    }};
    draw_texts(console, prompt_top_rows);
    draw_texts(console, prompt_bottom);
    draw_texts(console, entry_bar);
    draw_texts(console, panel.examples);

    console.move_cursor(12, 8);
    design.*panel.field = console.read_field("", false);

    switch (panel.after) {
    case AfterEntry::blank_bar_row:
        console.move_cursor(13, 8);
        console.write_line(blanks(28));
        break;
    case AfterEntry::reset_screen:
        console.set_mode(ScreenMode::text80);
        console.set_mode(ScreenMode::graphics320);
        break;
    }
    console.set_graphics_colours(1, 1);
}

}  // namespace

void enter_recipient(Console& console, CertificateDesign& design) {
    run_entry_panel(console, design, recipient_panel);
}

void enter_presenter(Console& console, CertificateDesign& design) {
    run_entry_panel(console, design, presenter_panel);
}

void enter_reason(Console& console, CertificateDesign& design) {
    run_entry_panel(console, design, reason_panel);
}

}  // namespace kudocard
