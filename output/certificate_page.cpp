#include "certificate_page.hpp"

#include <array>
#include <string>

namespace kudocard {
namespace {

// The rows of the page between the bands. Every one is exactly 80 characters and begins and
// ends with "()", so each write_line from column 1 fills its row and ends on the next row.
constexpr std::string_view frame_row =
    "()                                                                            ()";

// The word AWARD in block letters, columns 12 to 68.
constexpr std::string_view banner_row_1 =
    "()             ###   ##            ##   ###      #######    #######           ()";
constexpr std::string_view banner_row_2 =
    "()            ## ##   ##          ##   ## ##     ##    ##   ##    ##          ()";
constexpr std::string_view banner_row_3 =
    "()           #######   ##   ##   ##   #######    #######    ##    ##          ()";
constexpr std::string_view banner_row_4 =
    "()          ##     ##   ## #### ##   ##     ##   ##    ##   ##    ##          ()";
constexpr std::string_view banner_row_5 =
    "()         ##       ##   ###  ###   ##       ##  ##     ##  #######           ()";

// The number-one emblem (a hash sign and the digit one) in its two placements: the print
// form is the preview form moved one column right. Columns 3-53 stay blank in both, the room
// the reason and presenter lines are written into.
struct EmblemRows {
    std::string_view emblem_stem_row;
    std::string_view emblem_flag_row;
    std::string_view emblem_bar_row;
    std::string_view emblem_foot_row;
};

constexpr EmblemRows preview_emblem_rows{
    "()                                                      ##   ##         ##    ()",
    "()                                                      ##   ##        ###    ()",
    "()                                                   #############      ##    ()",
    "()                                                      ##   ##       ######  ()",
};

constexpr EmblemRows print_emblem_rows{
    "()                                                       ##   ##         ##   ()",
    "()                                                       ##   ##        ###   ()",
    "()                                                    #############      ##   ()",
    "()                                                       ##   ##       ###### ()",
};

constexpr int page_template_rows = 19;
using PageTemplate = std::array<std::string_view, page_template_rows>;

// The 19 rows written to screen rows 3 to 21, top down.
constexpr PageTemplate make_page_template(const EmblemRows& e) {
    return {{
        frame_row,          // 3
        banner_row_1,       // 4
        banner_row_2,       // 5
        banner_row_3,       // 6
        banner_row_4,       // 7
        banner_row_5,       // 8
        frame_row,          // 9
        frame_row,          // 10, the recipient line
        frame_row,          // 11
        e.emblem_stem_row,  // 12
        e.emblem_flag_row,  // 13, the reason line
        e.emblem_bar_row,   // 14
        e.emblem_stem_row,  // 15
        e.emblem_bar_row,   // 16
        e.emblem_stem_row,  // 17
        e.emblem_foot_row,  // 18, the presenter line
        frame_row,          // 19
        frame_row,          // 20, where the preview writes its prompt
        frame_row,          // 21
    }};
}

constexpr PageTemplate preview_page_template = make_page_template(preview_emblem_rows);
constexpr PageTemplate print_page_template = make_page_template(print_emblem_rows);

constexpr bool rows_are_framed(const PageTemplate& rows) {
    for (std::string_view r : rows)
        if (r.size() != 80 || r.substr(0, 2) != "()" || r.substr(78) != "()") return false;
    return true;
}
static_assert(rows_are_framed(preview_page_template) && rows_are_framed(print_page_template),
              "every template row fills one 80-column row between the two \"()\"");

const PageTemplate& page_template(EmblemVariant variant) {
    return variant == EmblemVariant::print_emblem ? print_page_template : preview_page_template;
}

constexpr int top_band_row = 1;
constexpr int bottom_band_row = 22;
constexpr int band_last_start_column = 79;
constexpr int label_column = 7;

// The labelled lines, drawn top down after the template and the bands.
struct LabelledLine {
    int row;
    std::string_view label;
    std::string CertificateDesign::*value;
};

constexpr std::array<LabelledLine, 3> labelled_lines{{
    // row, label (at column 7), the text written after it
    {10, "Presented to: ", &CertificateDesign::recipient},
    {13, "Reason: ", &CertificateDesign::reason},
    {18, "Presented by: ", &CertificateDesign::presenter},
}};

}  // namespace

// The band is the pattern written at every start column with a line end after each write,
// so the console's fit and scroll rules decide how long patterns land.
void draw_border_band(Console& console, std::string_view pattern, int row) {
    for (int column = 1; column <= band_last_start_column; ++column) {
        console.move_cursor(row, column);
        console.write_line(pattern);
        console.move_cursor(row + 1, column);
        console.write_line(pattern);
    }
}

void draw_certificate_page(Console& console, const CertificateDesign& design,
                           EmblemVariant variant) {
    draw_border_band(console, design.border_pattern, top_band_row);
    // The template follows on from wherever the top band's last line end left the cursor.
    for (std::string_view row : page_template(variant)) console.write_line(row);
    draw_border_band(console, design.border_pattern, bottom_band_row);
    for (const LabelledLine& line : labelled_lines) {
        console.move_cursor(line.row, label_column);
        console.write_text(line.label);
        console.write_line(design.*line.value);
    }
}

}  // namespace kudocard
