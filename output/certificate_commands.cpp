#include "certificate_commands.hpp"

#include <string_view>

#include "certificate_page.hpp"

namespace kudocard {
namespace {

// Columns 15-27 blank, 28-53 the words, 54 blank.
constexpr std::string_view continue_prompt = "             Press any key to continue. ";
constexpr int prompt_row = 20;
constexpr int prompt_column = 15;
constexpr int preview_seconds = 3;

constexpr int page_columns = 80;
constexpr int menu_background = blue;
constexpr int menu_palette = 1;

// Both commands draw the page on a cleared 80-column text screen in cyan on black. The width
// request comes first because text80 entered straight from graphics320 is 40 columns wide.
void show_page(Console& console, const CertificateDesign& design, EmblemVariant variant) {
    console.clear_screen();
    console.set_width(page_columns);
    console.set_mode(ScreenMode::text80);
    console.set_text_colour(page_foreground);
    draw_certificate_page(console, design, variant);
}

// The menu's display, which every command hands back.
void restore_menu_display(Console& console) {
    console.set_mode(ScreenMode::graphics320);
    console.set_graphics_colours(menu_background, menu_palette);
}

}  // namespace

std::string certificate_title(const CertificateDesign& design) {
    if (design.recipient.empty()) return "Award certificate";
    return "Award certificate for " + design.recipient;
}

void preview_certificate(Console& console, const CertificateDesign& design) {
    show_page(console, design, EmblemVariant::preview_emblem);
    // A key pressed during the pause ends it and stays waiting, so it also serves the key wait.
    console.pause(preview_seconds);
    console.move_cursor(prompt_row, prompt_column);
    console.write_line(continue_prompt);
    while (console.poll_key().empty()) {
    }
    restore_menu_display(console);
}

void print_certificate(Console& console, const CertificateDesign& design) {
    show_page(console, design, EmblemVariant::print_emblem);
    console.print_screen();
    restore_menu_display(console);
}

}  // namespace kudocard
