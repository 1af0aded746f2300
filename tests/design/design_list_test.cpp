/*
 * Feeds CSV text to DesignListReader and checks the designs, problems and row counts that come
 * out. Most tests go through read_list, which feeds the whole text, finishes the reader and
 * collects what it gives, with each problem written as its line number and message. Two tables of
 * cases cover the header's rules and the border column; single tests cover field contents, bad
 * rows, skipped rows and the count of problems. A wrong header holds back every design, while a
 * wrong row costs only itself.
 */
#include "design/design_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kudocard {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct ListRead {
    std::vector<ListedDesign> designs;
    std::vector<std::string> problems;  // "LINE: message"
    // Counts good and bad rows alike, but neither the header nor rows that are skipped as blank.
    long rows = 0;
};

ListRead read_list(std::string_view text) {
    DesignListReader reader;
    ListRead out;
    // Empties both queues of the reader. It runs before and after finish(), because some problems
    // can be known only at the end of the text, such as a quote that is never closed or a header
    // without rows.
    const auto drain = [&] {
        ListProblem problem;
        while (reader.next_problem(problem))
            out.problems.push_back(std::to_string(problem.line) + ": " + problem.message);
        ListedDesign design;
        while (reader.next_design(design)) out.designs.push_back(design);
    };
    reader.feed(text);
    drain();
    reader.finish();
    drain();
    out.rows = reader.rows();
    return out;
}

// A header line and one row "r,p,why" (plus the border field when the header has one).
struct HeaderCase {
    const char* name;
    // A view with its own length, because the UTF-16 and UTF-32 cases hold zero bytes that would
    // cut a C string short.
    std::string_view text;
    std::vector<std::string_view> problems;  // what each problem's message holds, in order
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw contents.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderRules : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRules, NameTheColumnsOrSayWhatIsWrong) {
    const HeaderCase& c = GetParam();
    const ListRead read = read_list(c.text);
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
    // count.
    ASSERT_EQ(read.problems.size(), c.problems.size()) << ::testing::PrintToString(read.problems);
    for (std::size_t i = 0; i < c.problems.size(); ++i)
        EXPECT_THAT(read.problems[i], HasSubstr(c.problems[i]));
    // The rows in these cases may be sound in themselves, yet no design may come from a list whose
    // header is wrong.
    if (!c.problems.empty()) {
        EXPECT_THAT(read.designs, IsEmpty()) << "a list with problems gave designs";
        return;
    }
    // One row gives one design, whatever the order of the columns: each value must land in the
    // field its header names, so "why" in the first column still becomes the reason.
    ASSERT_EQ(read.designs.size(), 1u);
    const CertificateDesign& d = read.designs[0].design;
    EXPECT_EQ(d.recipient, "r");
    EXPECT_EQ(d.presenter, "p");
    EXPECT_EQ(d.reason, "why");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderRules,
    ::testing::Values(
        HeaderCase{"plain", "recipient,presenter,reason\nr,p,why\n", {}},
        HeaderCase{"case_and_blanks", " Recipient ,PRESENTER,\tReason\t,Border\nr,p,why,\n", {}},
        HeaderCase{"any_order", "reason,border,presenter,recipient\nwhy,a,p,r\n", {}},
        HeaderCase{"quoted_names", "\"recipient\",\"presenter\",\"reason\"\nr,p,why\n", {}},
        HeaderCase{"typo",
                   "recipent,presenter,reason\nr,p,why\n",
                   {"1: unknown column \"recipent\" (did you mean \"recipient\"?)",
                    "1: the header has no \"recipient\" column"}},
        HeaderCase{"unknown",
                   "recipient,presenter,reason,colour\nr,p,why,red\n",
                   {"1: unknown column \"colour\"; the columns are recipient, presenter, "
                    "reason and, if wanted, border"}},
        HeaderCase{
            "missing", "recipient,presenter\nr,p\n", {"1: the header has no \"reason\" column"}},
        HeaderCase{"twice",
                   "recipient,reason,presenter,Reason\nr,why,p,x\n",
                   {"1: column \"reason\" is named twice (columns 2 and 4)"}},
        HeaderCase{"no_name",
                   "recipient,presenter,reason,\nr,p,why,\n",
                   {"1: column 4 of the header has no name"}},
        HeaderCase{"empty_file", "", {"1: the file is empty"}},
        HeaderCase{"mark_alone", "\xEF\xBB\xBF", {"1: the file is empty"}},
        HeaderCase{"header_alone",
                   "\n\nrecipient,presenter,reason\n\n",
                   {"3: the header is not followed by any rows"}},
        HeaderCase{"semicolons",
                   "recipient;presenter;reason\nr;p;why\n",
                   {"1: unknown column \"recipient;presenter;reason\" (this file's fields are "
                    "separated by semicolons: export it again as CSV with commas between the "
                    "fields)",
                    "1: the header has no \"recipient\" column",
                    "1: the header has no \"presenter\" column",
                    "1: the header has no \"reason\" column"}},
        HeaderCase{"tabs",
                   "recipient\tpresenter\treason\nr\tp\twhy\n",
                   {"1: unknown column \"recipient<U+0009>presenter<U+0009>reason\" (this file's "
                    "fields are separated by tabs: export it again as CSV with commas between the "
                    "fields)",
                    "1: the header has no \"recipient\" column",
                    "1: the header has no \"presenter\" column",
                    "1: the header has no \"reason\" column"}},
        HeaderCase{"utf16_with_mark",
                   std::string_view("\xFF\xFEr\0e\0c\0", 8),
                   {"1: the file is in UTF-16 (as a spreadsheet saves \"Unicode text\"), not "
                    "UTF-8: save it as CSV in UTF-8"}},
        HeaderCase{"utf16_big_endian_without_mark",
                   std::string_view("\0r\0e\0c\0i", 8),
                   {"1: the file is in UTF-16"}},
        HeaderCase{
            "utf32", std::string_view("\xFF\xFE\0\0r\0\0\0", 8), {"1: the file is in UTF-32"}},
        HeaderCase{"latin1_header",
                   "recipient,presenter,reason,r\xE9sum\xE9\nr,p,why,x\n",
                   {"1: column 4 of the header holds bytes that are not UTF-8 (0xE9 at byte 2)"}},
        HeaderCase{"comma_and_blank_rows_skipped",
                   "recipient,presenter,reason\n,,\n   \nr,p,why\n, ,\t\n,,,,\n",
                   {}},
        HeaderCase{"control_in_name",
                   "recipient,presenter,reason,\x1B[2J\nr,p,why,x\n",
                   {"1: unknown column \"<U+001B>[2J\""}}),
    [](const auto& p) { return std::string(p.param.name); });

struct BorderCase {
    const char* name;
    std::string_view field;  // the border field as the file has it
    std::string_view pattern;
};

void PrintTo(const BorderCase& c, std::ostream* os) { *os << c.name; }

class BorderColumn : public ::testing::TestWithParam<BorderCase> {};

// One letter from A to F, in either case, stands for a pair of signs; any other entry is the
// pattern itself, in capitals.
TEST_P(BorderColumn, IsWhatTheBorderPanelMakesOfTheEntry) {
    const BorderCase& c = GetParam();
    const ListRead read =
        read_list("recipient,presenter,reason,border\nr,p,why," + std::string(c.field) + "\n");
    ASSERT_THAT(read.problems, IsEmpty());
    ASSERT_EQ(read.designs.size(), 1u);
    EXPECT_EQ(read.designs[0].design.border_pattern, c.pattern);
}

// "a1" starts with a pattern letter but is not that letter alone, so it becomes "A1" and not "@@".
// Capitals are made of plain letters only: in the accented case t turns into T while é stays byte
// 82 hex.
INSTANTIATE_TEST_SUITE_P(Table, BorderColumn,
                         ::testing::Values(BorderCase{"A", "A", "@@"}, BorderCase{"b", "b", "##"},
                                           BorderCase{"C", "C", "$$"}, BorderCase{"d", "d", "%%"},
                                           BorderCase{"E", "E", "&&"}, BorderCase{"f", "f", "**"},
                                           BorderCase{"pattern", "x-y", "X-Y"},
                                           BorderCase{"pattern_a1", "a1", "A1"},
                                           BorderCase{"accented", "\xC3\xA9t\xC3\xA9", "\x82T\x82"},
                                           BorderCase{"empty", "", ""},
                                           BorderCase{"quoted_empty", "\"\"", ""},
                                           // Taken as it stands: a blank makes it no letter.
                                           BorderCase{"blank_and_letter", " b", " B"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The table's tests run under the name Table/BorderColumn, so this plain test can share the
// suite's name.
TEST(BorderColumn, MissingMeansNoPatternAndQIsNone) {
    const ListRead without = read_list("recipient,presenter,reason\nr,p,why\n");
    ASSERT_EQ(without.designs.size(), 1u);
    EXPECT_EQ(without.designs[0].design.border_pattern, "");

    // Q is refused in either case, and each row gets its own problem on its own line.
    const ListRead q = read_list("recipient,presenter,reason,border\nr,p,why,q\nr,p,why,Q\n");
    EXPECT_THAT(q.problems, ElementsAre(HasSubstr("2: border \"q\" is no pattern"),
                                        HasSubstr("3: border \"Q\" is no pattern")));
}

TEST(DesignList, TakesFieldsAsTheyStandInCodePage437) {
    // The greatest length an entry holds; the next test shows 256 being refused.
    const std::string reason_255(255, 'x');
    const ListRead read = read_list(
        "recipient,presenter,reason,border\n"
        "Jos\xC3\xA9 Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m,  Mr Brown ,\"Lee, \"\"Ann\"\"\",\n"
        ",," +
        reason_255 +
        ",\n"
        "\xE2\x96\x88\xC2\xBD,\xCE\xB2,\xE2\x88\x9E,\xE2\x95\x94\n");
    ASSERT_THAT(read.problems, IsEmpty());
    ASSERT_EQ(read.designs.size(), 3u);
    EXPECT_EQ(read.designs[0].line, 2);
    EXPECT_EQ(read.designs[0].design.recipient, "Jos\x82 Zo\x89 \x8Fngstr\x94m");
    // Blanks around a field are kept, unlike those around a header name.
    EXPECT_EQ(read.designs[0].design.presenter, "  Mr Brown ");
    // The quotes around the field go, its comma does not split it, and each doubled quote inside
    // gives one.
    EXPECT_EQ(read.designs[0].design.reason, "Lee, \"Ann\"");
    // An empty recipient is no problem; the long reason alone makes this a row.
    EXPECT_EQ(read.designs[1].design.recipient, "");
    EXPECT_EQ(read.designs[1].design.reason, reason_255);
    // A full block and a half; the Greek beta typed for the PC's sharp s; infinity; a corner.
    EXPECT_EQ(read.designs[2].design.recipient, "\xDB\xAB");
    EXPECT_EQ(read.designs[2].design.presenter, "\xE1");
    EXPECT_EQ(read.designs[2].design.reason, "\xEC");
    EXPECT_EQ(read.designs[2].design.border_pattern, "\xC9");
}

TEST(DesignList, ReportsEveryProblemOnItsLineAndKeepsTheGoodRows) {
    const ListRead read = read_list(
        "recipient,presenter,reason\n"
        "ok one,p,why\n"                               // 2
        "too,few\n"                                    // 3
        "too,many,fields,here\n"                       // 4
        "caf\xE9,p,why\n"                              // 5: Latin-1, not UTF-8
        "Ann,\xE2\x82\xAC 5 and \xE2\x82\xAC 6,why\n"  // 6: the euro sign twice
        "\"two\nlines\",p,why\n"                       // 7-8
        "a,b\tc,why\n"                                 // 9
        "a,b," +
        std::string(256, 'y') +
        "\n"  // 10
        "a,b," +
        std::string(2000, 'z') +
        "\n"                      // 11
        "ok two,p,\"why\"\n"      // 12
        "x,\"never closed,why\n"  // 13
        "more\n");                // 14
    // Problems come in line order, at most one for each row here. A row that spans lines is
    // reported where it starts. Positions count from 1, in bytes where the text is not UTF-8 and
    // in characters otherwise: E9 hex after "caf" is byte 4. A character that occurs twice is
    // named once, with the count of the others. The reason of 256 characters is given with its
    // length, the one of 2000 without.
    EXPECT_THAT(
        read.problems,
        ElementsAre(
            "3: 2 fields where the header names 3 columns",
            "4: 4 fields where the header names 3 columns",
            "5: the recipient holds bytes that are not UTF-8 (0xE9 at byte 4); save the file "
            "as UTF-8",
            "6: the presenter holds \"\xE2\x82\xAC\" (U+20AC) at character 1 and 1 more such "
            "character, which code page 437 has no form for",
            "7: the recipient holds a line break, which an entry cannot",
            "9: the presenter holds U+0009 at character 2, which code page 437 has no form for",
            "10: the reason is longer than the 255 characters an entry holds (it has 256)",
            "11: the reason is longer than the 255 characters an entry holds",
            "13: the quoted field that starts here is never closed (a missing \")"));
    // Bad rows on either side do not hold back the good ones, and each design keeps the line it
    // came from.
    ASSERT_EQ(read.designs.size(), 2u);
    EXPECT_EQ(read.designs[0].line, 2);
    EXPECT_EQ(read.designs[1].line, 12);
    EXPECT_EQ(read.designs[1].design.recipient, "ok two");
    // Two good rows and nine with a problem.
    EXPECT_EQ(read.rows, 11);  // line 14 is inside the open quote
}

// A quoted field, even empty, makes a row; rows of nothing but commas and blanks are no rows.
TEST(DesignList, SkipsRowsOfNothingButCommasAndBlanks) {
    const ListRead read = read_list("recipient,presenter,reason\n,,\n\"\",,\n  ,\t,\nr,p,q\n,,\n");
    EXPECT_THAT(read.problems, IsEmpty());
    ASSERT_EQ(read.designs.size(), 2u);
    EXPECT_EQ(read.designs[0].line, 3);
    EXPECT_EQ(read.designs[0].design.recipient, "");
    EXPECT_EQ(read.designs[1].line, 5);
    EXPECT_EQ(read.rows, 2);
    // With every row skipped the list counts as having none, and the problem is put on the
    // header's line.
    const ListRead none = read_list("recipient,presenter,reason\n,,\n");
    EXPECT_THAT(none.problems, ElementsAre(HasSubstr("1: the header is not followed by any rows")));
}

// More columns than are read: the problems found are not all there are.
TEST(DesignList, SaysWhenTheProblemsAreNotAllCounted) {
    DesignListReader reader;
    // Three names and 100 commas make 103 columns, 100 of them without a name.
    reader.feed("recipient,presenter,reason" + std::string(100, ',') + "\nr,p,q\n");
    reader.finish();
    EXPECT_FALSE(reader.counted_all());
    DesignListReader fine;
    // A row with one field too many is a problem, but all of it was read, so the count is
    // complete.
    fine.feed("recipient,presenter,reason\nr,p,q,x\n");
    fine.finish();
    EXPECT_TRUE(fine.counted_all());
}

TEST(DesignList, GivesNoDesignsWhileTheHeaderIsWrong) {
    const ListRead read = read_list("recipient,presenter,reasons\nr,p,why\nr,p\n");
    EXPECT_THAT(read.problems,
                ElementsAre(HasSubstr("1: unknown column \"reasons\" (did you mean \"reason\"?)"),
                            HasSubstr("1: the header has no \"reason\" column"),
                            "3: 2 fields where the header names 3 columns"));
    EXPECT_THAT(read.designs, IsEmpty());
}

}  // namespace
}  // namespace kudocard
