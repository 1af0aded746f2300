#include "print/sheet_layout.hpp"

#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kudocard {
namespace {

// The block takes the printable area less a tenth of a cell on each side: room enough for the
// rounding of the figures handed to a text filter, and still 99 % of the area.
constexpr double slack_cells = 0.1;
constexpr double points_per_inch = 72;

bool usable(const Sheet& s) {
    const bool finite = std::isfinite(s.width) && std::isfinite(s.length) &&
                        std::isfinite(s.left) && std::isfinite(s.right) && std::isfinite(s.top) &&
                        std::isfinite(s.bottom);
    return finite && s.left >= 0 && s.right >= 0 && s.top >= 0 && s.bottom >= 0 &&
           s.width - s.left - s.right > 0 && s.length - s.top - s.bottom > 0;
}

// Rounded to four decimals, as a filter is given it; the rounding is far inside the slack.
double per_inch(double cell) { return std::round(points_per_inch / cell * 1e4) / 1e4; }

}  // namespace

SheetLayout lay_out_sheet(const Sheet& given, PageOrientation orientation) {
    const Sheet s = usable(given) ? given : a4_sheet;
    // The sheet's margins as seen on the page: left, top, right, bottom.
    double left = s.left, top = s.top, right = s.right, bottom = s.bottom;
    bool across = false;  // the page reads across the sheet's length
    switch (orientation) {
    case PageOrientation::portrait: break;
    case PageOrientation::landscape:  // the page's top on the sheet's left edge
        left = s.bottom, top = s.left, right = s.top, bottom = s.right;
        across = true;
        break;
    case PageOrientation::reverse_landscape:  // the page's top on the sheet's right edge
        left = s.top, top = s.right, right = s.bottom, bottom = s.left;
        across = true;
        break;
    case PageOrientation::reverse_portrait:
        left = s.right, top = s.bottom, right = s.left, bottom = s.top;
        break;
    }

    SheetLayout l;
    l.page_width = across ? s.length : s.width;
    l.page_height = across ? s.width : s.length;
    l.printable = {left, top, l.page_width - left - right, l.page_height - top - bottom};

    const double cell_width = l.printable.width / (page_text_columns + 2 * slack_cells);
    const double cell_height = l.printable.height / (page_text_rows + 2 * slack_cells);
    l.block = {l.printable.x + slack_cells * cell_width, l.printable.y + slack_cells * cell_height,
               page_text_columns * cell_width, page_text_rows * cell_height};

    l.cpi = per_inch(cell_width);
    l.lpi = per_inch(cell_height);
    l.margin_left = l.block.x;
    l.margin_top = l.block.y;
    l.margin_right = l.page_width - l.block.x - (page_text_columns + slack_cells) * cell_width;
    l.margin_bottom = l.page_height - l.block.y - (page_text_rows + slack_cells) * cell_height;
    return l;
}

PageOrientation chosen_orientation(const UserOption& user_option) {
    if (const char* value = user_option("orientation-requested")) {
        const int number = std::atoi(value);
        if (number >= 3 && number <= 6) return static_cast<PageOrientation>(number);
        return PageOrientation::portrait;  // none, or what a filter takes as upright
    }
    // The option "landscape", as lp -o landscape gives it; set false, it asks for portrait.
    if (const char* value = user_option("landscape");
        value != nullptr && (std::strcmp(value, "false") == 0 || std::strcmp(value, "no") == 0 ||
                             std::strcmp(value, "off") == 0))
        return PageOrientation::portrait;
    return PageOrientation::landscape;
}

std::vector<JobOption> sheet_job_options(const Sheet& sheet, const UserOption& user_option) {
    const PageOrientation orientation = chosen_orientation(user_option);
    const SheetLayout l = lay_out_sheet(sheet, orientation);
    // With a decimal point whatever the program's locale: the filters read them in C's.
    const auto number = [](double value, int decimals) {
        char text[32];
        const auto end =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
        return std::string(text, end.ptr);
    };
    const JobOption wanted[] = {
        {"orientation-requested", std::to_string(static_cast<int>(orientation))},
        {"cpi", number(l.cpi, 4)},
        {"lpi", number(l.lpi, 4)},
        {"page-left", number(l.margin_left, 2)},
        {"page-right", number(l.margin_right, 2)},
        {"page-top", number(l.margin_top, 2)},
        {"page-bottom", number(l.margin_bottom, 2)},
    };
    std::vector<JobOption> options;
    for (const JobOption& option : wanted)
        if (user_option(option.name) == nullptr) options.push_back(option);
    return options;
}

}  // namespace kudocard
