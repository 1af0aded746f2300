#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>
#include <string>

#include "print/sheet_layout.hpp"

namespace kudocard {
namespace {

// What a text filter makes of the figures: as many whole columns and lines as its text area
// holds at the given characters and lines per inch.
int filter_columns(const SheetLayout& l) {
    return static_cast<int>(
        std::floor((l.page_width - l.margin_left - l.margin_right) * l.cpi / 72));
}
int filter_lines(const SheetLayout& l) {
    return static_cast<int>(
        std::floor((l.page_height - l.margin_top - l.margin_bottom) * l.lpi / 72));
}

struct SheetCase {
    const char* name;
    Sheet sheet;
    PageOrientation orientation;
};

// Sheets as printers report them: upright, margins from their own edges.
const SheetCase sheets[] = {
    {"A4, 12 pt margins", {595.276, 841.89, 12, 12, 12, 12}, PageOrientation::landscape},
    {"Letter, 18/36 pt", {612, 792, 18, 36, 18, 36}, PageOrientation::landscape},
    {"Letter, 18/36 pt", {612, 792, 18, 36, 18, 36}, PageOrientation::reverse_landscape},
    {"Letter, 18/36 pt", {612, 792, 18, 36, 18, 36}, PageOrientation::portrait},
    {"Legal, borderless", {612, 1008, 0, 0, 0, 0}, PageOrientation::landscape},
    {"A5, 5 mm", {419.528, 595.276, 14.17, 14.17, 14.17, 14.17}, PageOrientation::landscape},
    {"A3, odd margins", {841.89, 1190.55, 3, 40, 25, 7}, PageOrientation::reverse_portrait},
    {"4 x 6 in label", {288, 432, 4, 4, 4, 4}, PageOrientation::landscape},
};

TEST(SheetLayout, BlockFillsThePrintableAreaCentredAndAFilterSetsExactlyIt) {
    for (const SheetCase& c : sheets) {
        SCOPED_TRACE(std::string(c.name) + ", orientation " +
                     std::to_string(static_cast<int>(c.orientation)));
        const SheetLayout l = lay_out_sheet(c.sheet, c.orientation);
        const bool across = c.orientation == PageOrientation::landscape ||
                            c.orientation == PageOrientation::reverse_landscape;
        EXPECT_DOUBLE_EQ(l.page_width, across ? c.sheet.length : c.sheet.width);
        EXPECT_DOUBLE_EQ(l.page_height, across ? c.sheet.width : c.sheet.length);

        const PageBox& p = l.printable;
        const PageBox& b = l.block;
        EXPECT_GE(b.width, 0.85 * p.width);
        EXPECT_GE(b.height, 0.85 * p.height);
        // Inside the printable area, with as much room on one side as on the other.
        EXPECT_GE(b.x, p.x);
        EXPECT_GE(b.y, p.y);
        EXPECT_NEAR(b.x - p.x, p.x + p.width - b.x - b.width, 1e-6);
        EXPECT_NEAR(b.y - p.y, p.y + p.height - b.y - b.height, 1e-6);

        // The filter's text area starts at the block and holds exactly 80 x 25 characters of
        // the block's size, so nothing wraps and no line runs onto a second sheet.
        EXPECT_DOUBLE_EQ(l.margin_left, b.x);
        EXPECT_DOUBLE_EQ(l.margin_top, b.y);
        EXPECT_EQ(filter_columns(l), 80);
        EXPECT_EQ(filter_lines(l), 25);
        // Within a twentieth of a point, what the four decimals given to the filter allow.
        EXPECT_NEAR(72 / l.cpi * 80, b.width, 0.05);
        EXPECT_NEAR(72 / l.lpi * 25, b.height, 0.05);
        EXPECT_GE(l.margin_right, 0);
        EXPECT_GE(l.margin_bottom, 0);
    }
}

TEST(SheetLayout, MarginsTurnWithThePage) {
    // Letter with a narrow left and right and a wide top and bottom, as many printers have.
    const Sheet letter{612, 792, 18, 36, 10, 50};
    struct Turn {
        PageOrientation orientation;
        double left, top, right, bottom;  // the sheet's margins as the page sees them
    };
    const Turn turns[] = {
        {PageOrientation::portrait, 18, 50, 10, 36},
        {PageOrientation::landscape, 36, 18, 50, 10},  // page top on the sheet's left edge
        {PageOrientation::reverse_landscape, 50, 10, 36, 18},
        {PageOrientation::reverse_portrait, 10, 36, 18, 50},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(static_cast<int>(t.orientation));
        const SheetLayout l = lay_out_sheet(letter, t.orientation);
        EXPECT_DOUBLE_EQ(l.printable.x, t.left);
        EXPECT_DOUBLE_EQ(l.printable.y, t.top);
        EXPECT_DOUBLE_EQ(l.page_width - l.printable.x - l.printable.width, t.right);
        EXPECT_DOUBLE_EQ(l.page_height - l.printable.y - l.printable.height, t.bottom);
    }
}

TEST(SheetLayout, SheetWithoutAPrintableAreaIsTakenAsA4) {
    const Sheet nonsense[] = {{0, 0, 0, 0, 0, 0},
                              {612, 792, 400, 0, 400, 0},
                              {-5, 792, 0, 0, 0, 0},
                              {NAN, 792, 0, 0, 0, 0},
                              {612, 792, -1, 0, 0, 0}};
    for (const Sheet& s : nonsense) {
        const SheetLayout l = lay_out_sheet(s, PageOrientation::landscape);
        EXPECT_DOUBLE_EQ(l.page_width, a4_sheet.length);
        EXPECT_DOUBLE_EQ(l.page_height, a4_sheet.width);
        EXPECT_EQ(filter_columns(l), 80);
    }
}

TEST(SheetLayout, SystemSheetFollowsThePaperSetting) {
    const char* before = std::getenv("PAPERSIZE");
    const std::string saved = before ? before : "";
    struct Setting {
        const char* papersize;
        double width, length;
    };
    const Setting settings[] = {
        {"letter", 612, 792}, {"a4", 595, 842}, {"legal", 612, 1008}, {"no such paper", 595, 842}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.papersize);
        ::setenv("PAPERSIZE", s.papersize, 1);
        const Sheet sheet = system_sheet(18);
        EXPECT_NEAR(sheet.width, s.width, 0.5);
        EXPECT_NEAR(sheet.length, s.length, 0.5);
        EXPECT_EQ(sheet.left, 18);
        EXPECT_EQ(sheet.bottom, 18);
    }
    if (before) ::setenv("PAPERSIZE", saved.c_str(), 1);
    else ::unsetenv("PAPERSIZE");
}

// The options as a map, for lookups.
std::map<std::string, std::string> by_name(const std::vector<JobOption>& options) {
    std::map<std::string, std::string> map;
    for (const JobOption& o : options) map[o.name] = o.value;
    return map;
}

TEST(SheetJobOptions, LandscapeAndTheLayoutUnlessTheUserSetThem) {
    const Sheet letter{612, 792, 12, 12, 12, 12};
    struct Case {
        std::map<std::string, std::string> user;
        PageOrientation orientation;
        std::vector<std::string> sent;  // the options sent, the rest being the user's
    };
    const std::vector<std::string> all = {"cpi",         "lpi",       "orientation-requested",
                                          "page-bottom", "page-left", "page-right",
                                          "page-top"};
    const Case cases[] = {
        {{}, PageOrientation::landscape, all},
        {{{"orientation-requested", "3"}},
         PageOrientation::portrait,
         {"cpi", "lpi", "page-bottom", "page-left", "page-right", "page-top"}},
        {{{"orientation-requested", "5"}},
         PageOrientation::reverse_landscape,
         {"cpi", "lpi", "page-bottom", "page-left", "page-right", "page-top"}},
        {{{"landscape", "true"}}, PageOrientation::landscape, all},
        {{{"landscape", "false"}}, PageOrientation::portrait, all},
        {{{"cpi", "12"}, {"page-top", "72"}},
         PageOrientation::landscape,
         {"lpi", "orientation-requested", "page-bottom", "page-left", "page-right"}},
    };
    for (const Case& c : cases) {
        const UserOption user = [&](const std::string& name) -> const char* {
            const auto found = c.user.find(name);
            return found == c.user.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(chosen_orientation(user), c.orientation);
        const std::map<std::string, std::string> sent = by_name(sheet_job_options(letter, user));
        std::vector<std::string> names;
        for (const auto& [name, value] : sent) names.push_back(name);
        EXPECT_EQ(names, c.sent);

        // The figures are those of the layout, as a filter reads them back.
        const SheetLayout l = lay_out_sheet(letter, c.orientation);
        const auto near = [&](const char* name, double want, double within) {
            if (sent.count(name) == 1) {
                EXPECT_NEAR(std::stod(sent.at(name)), want, within) << name;
            }
        };
        near("cpi", l.cpi, 1e-9);
        near("lpi", l.lpi, 1e-9);
        near("page-left", l.margin_left, 0.005);
        near("page-bottom", l.margin_bottom, 0.005);
        near("orientation-requested", static_cast<int>(c.orientation), 0);
    }
}

}  // namespace
}  // namespace kudocard
