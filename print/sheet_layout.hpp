// Where the 80 x 25 page goes on a sheet of paper: the characters per inch, lines per inch
// and margins that make the block fill the sheet's printable area. Pure: no I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kudocard {

inline constexpr int page_text_columns = 80;
inline constexpr int page_text_rows = 25;

// A sheet as the printer takes it, upright (width across, length down), in points (1/72 in),
// with the margins the printer cannot print in, each measured from its own edge.
struct Sheet {
    double width = 0;
    double length = 0;
    double left = 0, bottom = 0, right = 0, top = 0;
};

// ISO A4, the sheet when nothing names another.
inline constexpr Sheet a4_sheet{595.276, 841.89, 0, 0, 0, 0};

// How the page is turned on the sheet, by the values of the printing protocol's
// orientation-requested: landscape turns the page a quarter turn anticlockwise on the sheet.
enum class PageOrientation : std::uint8_t {
    portrait = 3,
    landscape = 4,
    reverse_landscape = 5,
    reverse_portrait = 6,
};

// A rectangle on the page as it is read, in points from its top left corner.
struct PageBox {
    double x = 0, y = 0, width = 0, height = 0;
};

struct SheetLayout {
    double page_width = 0;  // the sheet as the page is read on it
    double page_height = 0;
    PageBox printable;  // where the printer can print
    PageBox block;      // the 80 x 25 characters, centred in the printable area
    // What a text filter needs to set exactly that block: characters and lines per inch, and
    // the margins of its text area from each page edge. The text area is a little larger than
    // the block (a tenth of a cell to the right and below), so that rounding never leaves it
    // a column or a line short; its lines start at its top and its columns at its left.
    double cpi = 0;
    double lpi = 0;
    double margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
};

// The layout of the page on the sheet in the given orientation. A sheet with no printable
// area (nonsense sizes or margins) is taken as A4 without margins.
SheetLayout lay_out_sheet(const Sheet& sheet, PageOrientation orientation);

// A job option by name, as the printing system's text filters read it.
struct JobOption {
    std::string name;
    std::string value;
    bool operator==(const JobOption&) const = default;
};

// The user's own setting of an option by name, nullptr when there is none.
using UserOption = std::function<const char*(const std::string& name)>;

// The orientation the user chose (orientation-requested 3-6, or the landscape option), or
// landscape when none.
PageOrientation chosen_orientation(const UserOption& user_option);

// The options that set the 80 x 25 block on the sheet through a text filter, in the
// orientation chosen: orientation-requested, cpi, lpi and page-left, -right, -top and
// -bottom (points), each only where the user has not set it.
std::vector<JobOption> sheet_job_options(const Sheet& sheet, const UserOption& user_option);

// The sheet the machine is set up for (libpaper: $PAPERSIZE, the paper configuration file),
// with the given margins; A4 when none is set or it is unknown.
Sheet system_sheet(double margin);

}  // namespace kudocard
