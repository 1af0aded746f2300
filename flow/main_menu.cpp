#include "main_menu.hpp"

#include <array>

#include "console/screen_table.hpp"
#include "design/panel_frame.hpp"
#include "design/border_panel.hpp"
#include "design/entry_panels.hpp"
#include "output/certificate_commands.hpp"

namespace kudocard {
namespace {

// White on blue bars: the title, the two choice columns, the quit line and the prompt line.
constexpr std::array<TextItem, 27> menu_texts{{
    // row, column, text
    {4, 10, blanks(23)},
    {5, 10, " Welcome to KUDO-CARDS "},
    {6, 7, blanks(29)},
    {7, 7, "  Award Certificate Creator  "},
    {8, 7, blanks(29)},
    {10, 7, blanks(3)},
    {11, 7, "(A)"},
    {11, 11, " Recipient "},
    {12, 7, blanks(3)},
    {13, 7, "(B)"},
    {13, 11, " Presenter "},
    {14, 7, blanks(3)},
    {15, 7, "(C)"},
    {15, 11, " Reason    "},
    {16, 7, blanks(3)},
    {10, 24, blanks(3)},
    {11, 24, "(D)"},
    {11, 28, " Border  "},
    {12, 24, blanks(3)},
    {13, 24, "(E)"},
    {13, 28, " Preview "},
    {14, 24, blanks(3)},
    {15, 24, "(F)"},
    {15, 28, " Print  "},
    {16, 24, blanks(3)},
    {18, 11, " (Q)to Quit "},
    {21, 7, " Select and Press Enter "},
}};

constexpr int prompt_row = 21, prompt_column = 33;

// The farewell inside the frame (on the screen the dispatch has cleared), a short count, then
// the end.
[[noreturn]] void quit(Console& console, CertificateDesign&) {
    console.move_cursor(14, 17);
    console.write_line(" GOODBYE");
    // A bare count, no clock: its length is whatever 500 additions take.
    volatile float counter = 1.0f;
    while (counter <= 500.0f) counter = counter + 1.0f;
    console.end_program();
}

void preview(Console& console, CertificateDesign& design) { preview_certificate(console, design); }
void print(Console& console, CertificateDesign& design) { print_certificate(console, design); }

struct MenuChoice {
    const char* letter;
    void (*handler)(Console&, CertificateDesign&);
};

// Each choice's screen starts cleared; any other entry draws the menu again.
constexpr std::array<MenuChoice, 7> menu_choices{{
    // letter, handler
    {"Q", quit},
    {"A", enter_recipient},
    {"B", enter_presenter},
    {"C", enter_reason},
    {"D", select_border},
    {"E", preview},
    {"F", print},
}};

}  // namespace

void run_main_menu(Console& console, CertificateDesign& design) {
    start_panel(console, 1);

    for (;;) {
        draw_viewports(console, triple_frame);
        draw_texts(console, menu_texts);
        console.move_cursor(prompt_row, prompt_column);
        // A choice that reads F is a print on its way: the printer gets ready while the
        // user reaches for Enter.
        const std::string choice =
            Console::to_upper(console.read_field("", true, [&console](const std::string& value) {
                if (Console::to_upper(value) == "F") console.prepare_print();
            }));
        for (const MenuChoice& entry : menu_choices) {
            if (choice != entry.letter) continue;
            console.clear_screen();
            entry.handler(console, design);
            break;
        }
    }
}

}  // namespace kudocard
