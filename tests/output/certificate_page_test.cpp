#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate_expected.hpp"
#include "output/certificate_page.hpp"
#include "support/scripted_device.hpp"

namespace kudocard::testing {
namespace {

constexpr EmblemVariant both_variants[] = {EmblemVariant::preview_emblem,
                                           EmblemVariant::print_emblem};

const char* name_of(EmblemVariant v) {
    return v == EmblemVariant::print_emblem ? "print_emblem" : "preview_emblem";
}

// The page drawn on the console's starting screen (80 x 25 text), cleared first.
struct PageRun {
    ScriptedDevice device;
    Console console{device};

    PageRows draw(const CertificateDesign& design, EmblemVariant variant) {
        console.clear_screen();
        draw_certificate_page(console, design, variant);
        return page_of(console.display());
    }
    int cursor_row() const { return console.display().cursor_row; }
    int cursor_column() const { return console.display().cursor_column; }
};

TEST(CertificatePage, UsualPageRowByRowInBothVariants) {
    const CertificateDesign design{"Jane Doe", "Mr Brown", "WORLDS BEST SPELLER", "@@"};
    for (EmblemVariant v : both_variants) {
        SCOPED_TRACE(name_of(v));
        PageRun run;
        const PageRows page = run.draw(design, v);
        EXPECT_TRUE(same_page(page, usual_page(v, std::string(80, '@'), "Jane Doe",
                                               "WORLDS BEST SPELLER", "Mr Brown")));
        // An 8-character recipient takes columns 21-28; 29-78 stay blank.
        EXPECT_EQ(page[9].substr(20, 8), "Jane Doe");
        EXPECT_EQ(page[9].substr(28, 50), std::string(50, ' '));
        // The last line end was the presenter's, on row 18.
        EXPECT_EQ(run.cursor_row(), 19);
        EXPECT_EQ(run.cursor_column(), 1);
    }
}

TEST(CertificatePage, EmblemStandsOneColumnFurtherRightInThePrint) {
    const CertificateDesign design;
    PageRun preview_run, print_run;
    const PageRows preview = preview_run.draw(design, EmblemVariant::preview_emblem);
    const PageRows print = print_run.draw(design, EmblemVariant::print_emblem);
    // Hash sign: its bars in columns 54-66 and 55-67; digit foot in columns 71-76 and 72-77.
    EXPECT_EQ(preview[13].substr(53, 13), std::string(13, '#'));
    EXPECT_EQ(print[13].substr(54, 13), std::string(13, '#'));
    EXPECT_EQ(preview[17].substr(70, 6), std::string(6, '#'));
    EXPECT_EQ(print[17].substr(71, 6), std::string(6, '#'));
    for (int row = 1; row <= 25; ++row) {
        if (row >= 12 && row <= 18) {
            // Columns 52-77 of the preview are columns 53-78 of the print.
            EXPECT_EQ(print[row - 1].substr(52, 26), preview[row - 1].substr(51, 26)) << row;
            EXPECT_EQ(print[row - 1][52], ' ') << row;
            EXPECT_EQ(preview[row - 1][77], ' ') << row;
        } else {
            EXPECT_EQ(print[row - 1], preview[row - 1]) << row;
        }
    }
}

TEST(CertificatePage, UntouchedDesignGivesBlankBandsAndBareLabels) {
    for (EmblemVariant v : both_variants) {
        SCOPED_TRACE(name_of(v));
        PageRun run;
        EXPECT_TRUE(
            same_page(run.draw(CertificateDesign{}, v), usual_page(v, std::string(80, ' '))));
    }
}

// Border patterns of every kind of length. Each case gives the whole expected page, or, for
// a pattern too long to fit any start column, nothing: then only pattern characters and
// blanks may be left outside the three labelled lines.
struct BandCase {
    const char* name;
    std::string pattern;
    PageRows (*expected)(EmblemVariant v, const std::string& pattern);
};

constexpr std::string_view band_recipient = "Jane Doe", band_reason = "Best speller",
                           band_presenter = "Mr Brown";

PageRows with_band_row(EmblemVariant v, const std::string& band) {
    return usual_page(v, band, band_recipient, band_reason, band_presenter);
}

PageRows labelled(PageRows page) {
    put(page, 10, 7, "Presented to: " + std::string(band_recipient));
    put(page, 13, 7, "Reason: " + std::string(band_reason));
    put(page, 18, 7, "Presented by: " + std::string(band_presenter));
    return page;
}

// Three characters P = "XYZ": the top band reaches row 3, the bottom band scrolls the page up
// once, and the labelled lines still fall on their usual template rows.
PageRows three_character_page(EmblemVariant v, const std::string& p) {
    PageRows page;
    page.fill(std::string(80, ' '));
    page[0] = p + std::string(74, p[0]) + p;
    page[1] = p + std::string(77, ' ');
    const auto rows = expected_template(v);
    for (int i = 0; i < 18; ++i) page[2 + i] = rows[i];  // rows 3-20: template rows 1-18
    page[20] = std::string(77, p[0]) + p;
    page[21] = p + std::string(74, p[0]) + p;
    page[22] = p + std::string(77, ' ');
    return labelled(page);
}

// Eighty characters fit at start column 1 only: each later step of the bottom band scrolls,
// 78 times in all, so the pattern fills rows 1-23 and nothing of the template is left.
PageRows eighty_character_page(EmblemVariant, const std::string& p) {
    PageRows page;
    page.fill(std::string(80, ' '));
    for (int row = 1; row <= 23; ++row) page[row - 1] = p;
    return labelled(page);
}

const std::vector<BandCase>& band_cases() {
    static const std::vector<BandCase> cases{
        {"empty", "",
         [](EmblemVariant v, const std::string&) {
             return with_band_row(v, std::string(80, ' '));
         }},
        {"one_character", "X",
         [](EmblemVariant v, const std::string&) {
             return with_band_row(v, std::string(79, 'X') + " ");
         }},
        {"two_different", "XY",
         [](EmblemVariant v, const std::string&) {
             return with_band_row(v, std::string(79, 'X') + "Y");
         }},
        {"two_alike", "##",
         [](EmblemVariant v, const std::string&) {
             return with_band_row(v, std::string(80, '#'));
         }},
        {"three_worked_example", "XYZ", three_character_page},
        {"eighty", sample_text(80, 'e'), eighty_character_page},
        {"eighty_one", sample_text(81, 'e'), nullptr},
        {"two_hundred_fifty_five", sample_text(255, 'e'), nullptr},
    };
    return cases;
}

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

class BorderBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(BorderBand, PagesFollowTheWritingRules) {
    const BandCase& c = GetParam();
    const CertificateDesign design{std::string(band_recipient), std::string(band_presenter),
                                   std::string(band_reason), c.pattern};
    for (EmblemVariant v : both_variants) {
        SCOPED_TRACE(name_of(v));
        PageRun run;
        const PageRows page = run.draw(design, v);
        // Whatever the pattern, the labelled lines are the last writes, at their fixed places.
        EXPECT_EQ(run.cursor_row(), 19);
        EXPECT_EQ(run.cursor_column(), 1);
        if (c.expected != nullptr) {
            EXPECT_TRUE(same_page(page, c.expected(v, c.pattern)));
            continue;
        }
        const PageRows labels = labelled([] {
            PageRows blank;
            blank.fill(std::string(80, '\0'));
            return blank;
        }());
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                const char want = labels[row - 1][col - 1];
                const char got = page[row - 1][col - 1];
                if (want != '\0') {
                    EXPECT_EQ(got, want) << "row " << row << " col " << col;
                } else {
                    EXPECT_TRUE(got == ' ' || c.pattern.find(got) != std::string::npos)
                        << "row " << row << " col " << col << " holds '" << got << "'";
                }
            }
        EXPECT_EQ(page[23], std::string(80, ' '));
        EXPECT_EQ(page[24], std::string(80, ' '));
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, BorderBand, ::testing::ValuesIn(band_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Texts at the limits of their rows and beyond. A text that fits follows its label; one that
// does not leaves the label alone and starts in column 1 of the next row.
enum class Line { recipient, reason, presenter };

struct TextCase {
    Line line;
    std::size_t length;
    bool fits;                // stays on the label's row
    int cursor_row;           // after the page: where the presenter's line end left the cursor
    bool blank_tail = false;  // the text ends in 20 blanks
};

struct LinePlace {
    int row;
    std::string_view label;
};

LinePlace place_of(Line line) {
    switch (line) {
    case Line::recipient: return {10, "Presented to: "};
    case Line::reason: return {13, "Reason: "};
    case Line::presenter: return {18, "Presented by: "};
    }
    return {};
}

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << place_of(c.line).label << c.length << " characters"
        << (c.blank_tail ? ", blank tail" : "");
}

class LongText : public ::testing::TestWithParam<TextCase> {};

TEST_P(LongText, LandsWhereTheRowRulesPutIt) {
    const TextCase& c = GetParam();
    std::string text = sample_text(c.length);
    if (c.blank_tail) text.replace(text.size() - 20, 20, std::string(20, ' '));
    CertificateDesign design;
    design.border_pattern = "@@";
    if (c.line == Line::recipient) design.recipient = text;
    if (c.line == Line::reason) design.reason = text;
    if (c.line == Line::presenter) design.presenter = text;

    for (EmblemVariant v : both_variants) {
        SCOPED_TRACE(name_of(v));
        PageRows want = usual_page(v, std::string(80, '@'));
        // The three lines top down; each label is written at its place over what came before.
        for (Line line : {Line::recipient, Line::reason, Line::presenter}) {
            const LinePlace p = place_of(line);
            put(want, p.row, 7, p.label);
            if (line != c.line) continue;
            if (c.fits) put(want, p.row, 7 + static_cast<int>(p.label.size()), text);
            else put(want, p.row + 1, 1, text);
        }
        PageRun run;
        EXPECT_TRUE(same_page(run.draw(design, v), want));
        EXPECT_EQ(run.cursor_row(), c.cursor_row);
        EXPECT_EQ(run.cursor_column(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LongText,
    ::testing::Values(
        // line, length, fits, cursor row
        TextCase{Line::recipient, 58, true, 19}, TextCase{Line::recipient, 59, true, 19},
        TextCase{Line::recipient, 60, true, 19}, TextCase{Line::recipient, 61, false, 19},
        TextCase{Line::recipient, 255, false, 19}, TextCase{Line::reason, 42, true, 19},
        TextCase{Line::reason, 43, true, 19}, TextCase{Line::reason, 44, true, 19},
        TextCase{Line::reason, 64, true, 19}, TextCase{Line::reason, 66, true, 19},
        TextCase{Line::reason, 66, true, 19, true}, TextCase{Line::reason, 67, false, 19},
        TextCase{Line::reason, 255, false, 19}, TextCase{Line::presenter, 36, true, 19},
        TextCase{Line::presenter, 37, true, 19}, TextCase{Line::presenter, 38, true, 19},
        TextCase{Line::presenter, 58, true, 19}, TextCase{Line::presenter, 60, true, 19},
        TextCase{Line::presenter, 61, false, 20}, TextCase{Line::presenter, 160, false, 21},
        TextCase{Line::presenter, 255, false, 23}));

TEST(CertificatePage, DrawingAgainLeavesNothingOfAnEarlierPage) {
    const CertificateDesign messy{sample_text(255), sample_text(255, 'k'), sample_text(255, 'q'),
                                  sample_text(255, 'e')};
    const CertificateDesign usual{"Jane Doe", "Mr Brown", "Best speller", "##"};
    for (EmblemVariant v : both_variants) {
        SCOPED_TRACE(name_of(v));
        PageRun run;
        const PageRows first = run.draw(usual, v);
        run.draw(messy, v);
        EXPECT_TRUE(same_page(run.draw(usual, v), first));
        EXPECT_TRUE(same_page(
            first, usual_page(v, std::string(80, '#'), "Jane Doe", "Best speller", "Mr Brown")));
    }
}

}  // namespace
}  // namespace kudocard::testing
